#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvex::platform {

// The folder that an application group shares between its programs, the counterpart of an
// application-group container: <application data folder>/group-containers/<group>, where the
// application data folder is applicationSupportDirectory().
//
// Unlike a sandboxed container this is an ordinary folder, so it is kept private: it is created
// with mode 0700 (missing parents too) on first use, and a folder that is owned by another user
// or writable by its group or by others counts as absent, since whoever can write it could slip
// files to the group's programs. Files placed in it should be written with mode 0600.
//
// Absent when there is no application data folder, `group` is not a plain file name (empty,
// "." or "..", or holding a "/"), the folder cannot be created, or it is not private.
std::optional<std::filesystem::path> applicationGroupContainer(std::string_view group);

// The same within the given application data folder, for callers (and tests) that already know
// it. `dataFolder` is created too when missing.
std::optional<std::filesystem::path> applicationGroupContainer(
    std::string_view group, const std::filesystem::path& dataFolder);

}  // namespace orvex::platform
