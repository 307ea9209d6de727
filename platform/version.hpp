#pragma once

#include <string>

namespace orvex::platform {

// The running version's short string, compiled in from the build; "dev" when the build sets none.
std::string shortVersion();

}  // namespace orvex::platform
