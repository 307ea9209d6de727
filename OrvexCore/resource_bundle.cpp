#include "OrvexCore/resource_bundle.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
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
  const auto folders = platform::resourceSearchFolders(&BundleFinder::anchor);
  for (const auto& folder : folders) {
    std::filesystem::path candidate = folder / resourceBundleName;
    std::error_code error;
    if (std::filesystem::is_directory(candidate, error)) return candidate;
  }
  // The first line is what tools and people search for; the rest says where to put the folder.
  std::string message = "unable to find bundle named OrvexKit_OrvexCore\n";
  if (folders.empty()) {
    message += "no folder to look in could be determined\n";
  } else {
    message += "looked for " + std::string(resourceBundleName) + " in:\n";
    for (const auto& folder : folders) message += "  " + folder.string() + "\n";
  }
  std::fputs(message.c_str(), stderr);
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
