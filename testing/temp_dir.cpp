/*
 * Creates a uniquely named directory under the system temporary directory on construction and
 * deletes it, with everything in it, on destruction.
 */
#include "testing/temp_dir.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace orvex::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvex-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error code is ignored so that the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace orvex::testing
