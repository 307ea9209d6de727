#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvex::platform {

// The folders in which a module's resource folders are looked for, in the order they are
// tried: the installed application's data folder (`<folder of the executable>/../share/orvex`),
// the folder of the file that holds the code at `codeAddress` (the shared library that holds it,
// or the executable when that code is linked in statically), and the executable's own folder.
// Folders are found from the running program's image only, never from the working directory or
// the environment. Each is given in its normal form, once (a folder already named is not named
// again), whether or not it exists, so that a caller can say where it looked; a candidate that
// cannot be determined is left out.
std::vector<std::filesystem::path> resourceSearchFolders(const void* codeAddress);

// The text of a resource file: a regular file of at most `maxSize` bytes holding UTF-8 text,
// opened without blocking. Symbolic links are followed, the last component included, since
// distributions install data files as links. Absent when it is missing, is anything else, is
// larger, is not valid UTF-8 or cannot be read.
std::optional<std::string> readResourceText(const std::filesystem::path& path, std::size_t maxSize);

}  // namespace orvex::platform
