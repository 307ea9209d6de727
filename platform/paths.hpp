#pragma once

#include <filesystem>
#include <optional>

namespace orvex::platform {

// The user's folder for application data, the counterpart of the per-user Application Support
// folder: $XDG_DATA_HOME when it is set to an absolute path, else $HOME/.local/share, with HOME
// taken from the account database when the variable is unset. Absent when neither can be found.
// Computed afresh on every call; the folder is not created.
std::optional<std::filesystem::path> applicationSupportDirectory();

// The user's folder for configuration, where browsers keep their per-user settings and
// native-messaging hosts: $XDG_CONFIG_HOME when it is set to an absolute path, else
// $HOME/.config, with HOME found as for applicationSupportDirectory(). Absent when neither can
// be found. Computed afresh on every call; the folder is not created.
std::optional<std::filesystem::path> configDirectory();

}  // namespace orvex::platform
