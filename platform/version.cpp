/*
 * Returns the build's compiled-in version string, or "dev" when it is empty.
 */
#include "platform/version.hpp"

namespace orvex::platform {

std::string shortVersion() {
  std::string version = ORVEX_VERSION_STRING;
  return version.empty() ? "dev" : version;
}

}  // namespace orvex::platform
