/*
 * Counts this process's descriptors whose /proc/self/fd link equals the canonical path of file; it
 * gives 0 when the path cannot be canonicalized or the fd folder cannot be listed.
 */
#include "testing/open_descriptors.hpp"

#include <system_error>

namespace orvex::testing {

std::size_t openDescriptorsFor(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path wanted = fs::canonical(file, error);
  if (error) return 0;
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    fs::path target = fs::read_symlink(entry.path(), linkError);
    if (!linkError && target == wanted) ++count;
  }
  return count;
}

}  // namespace orvex::testing
