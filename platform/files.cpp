/*
 * Implements the kit's file operations on POSIX calls: atomic replacement through a temporary file
 * beside the target, a staged variant whose temporary a producer fills by name, no-replace
 * renames, folder flushing, guarded reading of input files and folder creation. makeTemporary and
 * finish are shared by writeFileAtomically and StagedFile: the first creates the temporary, the
 * second sets its mode, flushes, closes, renames and flushes the folder. Write-side failures are
 * thrown as filesystem_error carrying errno in the generic category, while the read functions
 * report failure as an absent value.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <stdio.h>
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
    // write may store fewer bytes than asked; the loop advances past what was written and retries
    // after a signal interruption.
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

namespace {

fs::path folderOf(const fs::path& path) {
  // A bare file name has no parent path, so the current folder stands in for it both for the
  // temporary and for the flush.
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// A new, empty temporary file beside `path`, mode 0600.
UniqueFd makeTemporary(const fs::path& path, fs::path& temporary) {
  // Appended piece by piece: GCC 12 misreads `"." + name + suffix` as overlapping copies at -O3.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string pattern = (folderOf(path) / name).string();
  // mkostemp replaces the XXXXXX in pattern in place and creates the file exclusively with mode
  // 0600, so pattern then holds the real name: "data.json" in "/d" becomes "/d/.data.json."
  // followed by six generated characters.
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) fail("cannot create a temporary file beside", path, errno);
  temporary = pattern;
  return fd;
}

// Flushes the written temporary file, gives it its mode, moves it over `path` and flushes the
// folder; on a failure before the move, the temporary file is removed.
void finish(UniqueFd fd, const fs::path& temporary, const fs::path& path, mode_t mode) {
  auto abandon = [&](const char* what) {
    // errno is saved first because the close and unlink in the cleanup may overwrite it.
    int error = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    fail(what, path, error);
  };
  if (::fchmod(fd.get(), mode) != 0) abandon("cannot set the mode of");
  if (::fsync(fd.get()) != 0) abandon("cannot flush");
  // release hands the descriptor to this close, so fd does not close it again, and a failed close
  // still abandons the temporary.
  if (::close(fd.release()) != 0) abandon("cannot close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) abandon("cannot move into place");
  // Without this the rename itself may not survive a power loss.
  syncFolder(folderOf(path));
}

}  // namespace

void writeFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode) {
  fs::path temporary;
  UniqueFd fd = makeTemporary(path, temporary);
  // The partly written temporary is removed before throwing, so path keeps its old content.
  if (!writeAll(fd.get(), bytes)) {
    int error = errno;
    fd.reset();
    ::unlink(temporary.c_str());
    fail("cannot write", path, error);
  }
  finish(std::move(fd), temporary, path, mode);
}

StagedFile::StagedFile(fs::path target, mode_t mode) : target_(std::move(target)), mode_(mode) {
  // Only the name is kept; the descriptor is closed at once because the producer opens the file by
  // name itself.
  makeTemporary(target_, temporary_).reset();
}

StagedFile::~StagedFile() {
  // Once commit has handed over, finish owns the cleanup; if commit's own open fails, committed_
  // is still false and the temporary is removed here.
  if (!committed_) ::unlink(temporary_.c_str());
}

void StagedFile::commit() {
  // Opened again by name: the producer wrote it through a descriptor of its own.
  UniqueFd fd(::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) fail("cannot open what was written for", target_, errno);
  committed_ = true;  // from here on finish() removes the temporary file itself on failure
  finish(std::move(fd), temporary_, target_, mode_);
}

bool renameWithoutReplacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  // EINVAL or ENOSYS means the flag is not supported here; any other error, such as EEXIST, is a
  // real refusal and is returned as false.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the no-replace rename: a hard link fails just as well when `to` exists.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

void syncFolder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fail("cannot open folder", folder, errno);
  if (::fsync(fd.get()) != 0) fail("cannot flush folder", folder, errno);
}

std::optional<Bytes> readFile(const fs::path& path) {
  // No size limit and links followed, so only the checks on file type and on blocking remain.
  return readInputFile(path, std::numeric_limits<std::uintmax_t>::max(), FinalLink::follow);
}

UniqueFd openInputFile(const fs::path& path, FinalLink link) {
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NONBLOCK | (link == FinalLink::refuse ? O_NOFOLLOW : 0);
  UniqueFd fd(::open(path.c_str(), flags));
  // On a failed open, errno is left as open set it, which callers rely on.
  if (!fd) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    const int why = errno;
    fd.reset();
    // reset closes the descriptor, which may change errno, so the fstat error is put back
    // afterwards.
    errno = why;
  } else if (!S_ISREG(info.st_mode)) {
    fd.reset();
    // EINVAL marks a folder, pipe or device that opened but is not a regular file.
    errno = EINVAL;
  }
  return fd;
}

// For descriptor 7 this gives "/proc/self/fd/7".
std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::optional<Bytes> readInputFile(const fs::path& path, std::uintmax_t maxBytes, FinalLink link) {
  UniqueFd fd = openInputFile(path, link);
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  // The size is checked before anything is read, so a huge file, sparse or not, is refused at
  // once.
  if (static_cast<std::uintmax_t>(info.st_size) > maxBytes) return std::nullopt;
  Bytes bytes;
  try {
    // Reserving the stated size avoids regrowth; a size too large to allocate gives an absent
    // result instead of an exception.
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
    // Each chunk is checked against the room left, so a file that grows past maxBytes after fstat
    // is refused; bytes.size() never exceeds maxBytes, so the subtraction cannot wrap, even when
    // maxBytes is the largest value.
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
  // Iterating a path yields its components, so "/a/b" tries "/", "/a" and "/a/b" in turn; mkdir of
  // "/" fails with EEXIST and the folder check lets it pass.
  for (const auto& part : folder) {
    current /= part;
    if (::mkdir(current.c_str(), mode) == 0) {
      // The parent is flushed so that the new entry survives a power loss.
      syncFolder(folderOf(current));
      continue;
    }
    int error = errno;
    struct stat info {};
    if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    // A name that exists but is not a folder is reported as ENOTDIR rather than EEXIST, saying
    // what is really wrong.
    fail("cannot create folder", current, error == EEXIST ? ENOTDIR : error);
  }
}

}  // namespace orvex::platform
