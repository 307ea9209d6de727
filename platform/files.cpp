#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace orvex::platform {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) fail("cannot create a temporary file beside", path, errno);
  const fs::path temporary(pattern);
  auto abandon = [&](const char* what) {
    int error = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    fail(what, path, error);
  };
  if (!writeAll(fd.get(), bytes)) abandon("cannot write");
  if (::fchmod(fd.get(), mode) != 0) abandon("cannot set the mode of");
  if (::fsync(fd.get()) != 0) abandon("cannot flush");
  if (::close(fd.release()) != 0) abandon("cannot close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) abandon("cannot move into place");
}

std::optional<Bytes> readFile(const fs::path& path) {
  return readInputFile(path, std::numeric_limits<std::uintmax_t>::max(), FinalLink::follow);
}

UniqueFd openInputFile(const fs::path& path, FinalLink link) {
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
  return fd;
}

std::optional<Bytes> readInputFile(const fs::path& path, std::uintmax_t maxBytes, FinalLink link) {
  UniqueFd fd = openInputFile(path, link);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return std::nullopt;
  Bytes bytes;
  try {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (static_cast<std::uintmax_t>(n) > maxBytes - bytes.size()) return std::nullopt;
    try {
      bytes.insert(bytes.end(), chunk, chunk + n);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
  }
  return bytes;
}

void createDirectories(const fs::path& folder, mode_t mode) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) continue;
    int error = errno;
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    fail("cannot create folder", current, error == EEXIST ? ENOTDIR : error);
  }
}

}  // namespace orvex::platform
