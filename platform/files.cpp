#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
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
