#include "OrvexCore/resource_bundle.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/resource_folder.hpp"

namespace orvex {
namespace {

// Only its address is used: it names the module that holds the kit's code, whose folder is the
// second place searched.
struct BundleFinder {
  static const char anchor;
};
const char BundleFinder::anchor = 0;

std::filesystem::path locate() {
  for (const auto& folder : platform::resourceSearchFolders(&BundleFinder::anchor)) {
    std::filesystem::path candidate = folder / resourceBundleName;
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate;
  }
  std::fputs("unable to find bundle named OrvexKit_OrvexCore\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

const std::filesystem::path& resourceBundle() {
  // A function-local static is initialised exactly once, other threads waiting for it.
  static const std::filesystem::path bundle = locate();
  return bundle;
}

}  // namespace orvex
