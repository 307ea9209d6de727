#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex::platform {

// The computer's user-visible name: the PRETTY_HOSTNAME of the machine-info file at
// `machineInfo` when it is set, not empty and holds no NUL, otherwise the host name; no value when
// neither is available. The file is read as a list of KEY=VALUE lines, values optionally in double
// quotes (with backslash escapes) or single quotes; "#" and ";" begin comment lines. A file that
// is a symbolic link, not a regular file or larger than 64 KiB is not read.
std::optional<std::string> computerName(
    const std::filesystem::path& machineInfo = "/etc/machine-info");

}  // namespace orvex::platform
