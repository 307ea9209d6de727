#pragma once

#include <filesystem>
#include <string_view>

namespace orvex {

// Name of the kit's resource folder.
inline constexpr std::string_view resourceBundleName = "OrvexKit_OrvexCore.bundle";

// The kit's resource folder, found on first use and kept for the rest of the process. Looked for
// as "OrvexKit_OrvexCore.bundle" in, in this order: `<folder of the executable>/../share/orvex`
// (an installed application), the folder of the file that holds the kit's code (a shared
// library, or the executable when the kit is linked in statically), and the executable's own
// folder; the first that is a folder wins. Never looks in the working directory or the
// environment. The lookup runs once even when first reached from several threads.
// When none exists, the process ends: "unable to find bundle named OrvexKit_OrvexCore" goes to
// standard error as the first line, followed by the folders it was looked for in, one a line,
// and the process aborts.
const std::filesystem::path& resourceBundle();

}  // namespace orvex
