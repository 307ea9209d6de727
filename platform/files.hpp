#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>

#include "platform/bytes.hpp"

namespace orvex::platform {

// Writes `bytes` to `path` as a whole: they go to a new temporary file in the same folder, which
// is flushed to disk, given `mode` and then renamed over `path`. A reader sees either the old
// file or the new one, never part of either; on failure the old file is left as it was and the
// temporary file is removed. The folder must exist.
// Throws std::filesystem::filesystem_error naming the path and the system's error.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                         mode_t mode = 0644);

// Reads a whole regular file. Absent when it does not exist or cannot be read.
std::optional<Bytes> readFile(const std::filesystem::path& path);

// Creates `folder` and every missing parent; the folders it creates get `mode` (the umask
// aside). Folders that already exist are left as they are.
// Throws std::filesystem::filesystem_error when a folder cannot be created or a component of
// the path exists and is not a folder.
void createDirectories(const std::filesystem::path& folder, mode_t mode = 0755);

}  // namespace orvex::platform
