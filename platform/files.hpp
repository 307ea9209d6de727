#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/bytes.hpp"
#include "platform/unique_fd.hpp"

namespace orvex::platform {

// Writes `bytes` to `path` as a whole: they go to a new temporary file in the same folder, which
// is flushed to disk, given `mode` and then renamed over `path`; the folder is flushed after the
// rename, so that the new file survives a power loss. A reader sees either the old file or the
// new one, never part of either; on failure the old file is left as it was and the temporary
// file is removed. The folder must exist.
// Throws std::filesystem::filesystem_error naming the path and the system's error (also when
// only the flush of the folder failed, the new file being in place).
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t mode = 0644);

// A file that a producer writes by name (a media library, say) and that then replaces `target`
// as a whole, as writeFileAtomically does: the producer fills temporary(), a new empty file
// (mode 0600) in the folder of `target`; commit() flushes it, gives it its mode, renames it over
// `target` and flushes the folder. Until commit() succeeds `target` is left as it was, and a
// StagedFile destroyed without a commit removes its temporary file. Non-copyable.
class StagedFile {
 public:
  // Throws std::filesystem::filesystem_error when the temporary file cannot be made.
  StagedFile(std::filesystem::path target, mode_t mode);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::filesystem::path& temporary() const { return temporary_; }

  // Throws std::filesystem::filesystem_error as writeFileAtomically does.
  void commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  mode_t mode_;
  bool committed_ = false;
};

// Renames `from` to `to` unless `to` exists (atomically: never replacing a file that appears
// meanwhile). False, with both left as they were, when `to` exists or the rename fails.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the entries of `folder` (the names made, renamed or removed in it) to disk.
// Throws std::filesystem::filesystem_error when it cannot be opened as a folder or flushed.
void syncFolder(const std::filesystem::path& folder);

// Reads a whole regular file. Absent when it does not exist, is not a regular file (a named
// pipe or a device is never waited on) or cannot be read.
std::optional<Bytes> readFile(const std::filesystem::path& path);

// Whether a symbolic link as the last component of a path is followed.
enum class FinalLink { follow, refuse };

// Opens a file that is input to the kit for reading, without blocking (a named pipe or a device
// never hangs the caller), and checks on the open descriptor that it is a regular file. With
// FinalLink::refuse a symbolic link as the last component is not followed. An empty descriptor
// when the file cannot be opened, is a refused link or is not a regular file; errno then tells
// why (EINVAL for a file that is not a regular one).
UniqueFd openInputFile(const std::filesystem::path& path, FinalLink link);

// A path that opens the very file `fd` is open on (/proc/self/fd/N), for a library that opens
// files by name: the file checked on the descriptor is the one it reads, even if the original
// path has been replaced since.
std::string descriptorPath(int fd);

// Reads a whole file that is input to the kit (a file another program drops for us, one of our
// own stored files, an image). It is opened without blocking, so a named pipe or a device never
// hangs the caller, and checked on the open descriptor to be a regular file of at most
// `maxBytes` bytes. With FinalLink::refuse a symbolic link as the last component is not followed.
// Absent when the file does not exist, is a link that is refused, is not a regular file, is
// larger than `maxBytes` (also when it grows past that while being read) or cannot be read.
std::optional<Bytes> readInputFile(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                   FinalLink link);

// Creates `folder` and every missing parent; the folders it creates get `mode` (the umask
// aside), and the folder holding each is flushed so that they survive a power loss. Folders that
// already exist are left as they are.
// Throws std::filesystem::filesystem_error when a folder cannot be created or a component of
// the path exists and is not a folder.
void createDirectories(const std::filesystem::path& folder, mode_t mode = 0755);

}  // namespace orvex::platform
