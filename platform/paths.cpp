/*
 * Finds the XDG data and config folders. Each prefers its own absolute environment variable, then
 * $HOME, then the account database entry for the effective user.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace orvex::platform {
namespace {

std::optional<std::filesystem::path> absoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  // Empty and relative values count as unset, so "" and "relative/dir" fall through to the home
  // folder.
  if (value == nullptr || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> homeDirectory() {
  if (auto home = absoluteFromEnv("HOME")) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf can return −1 when it knows no limit, in which case a 16384-byte buffer is used
  // instead.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // A lookup failure, a missing entry, or a home folder that is not absolute all give no value.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr || result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(result->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> applicationSupportDirectory() {
  if (auto data = absoluteFromEnv("XDG_DATA_HOME")) return data;
  if (auto home = homeDirectory()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> configDirectory() {
  if (auto config = absoluteFromEnv("XDG_CONFIG_HOME")) return config;
  if (auto home = homeDirectory()) return *home / ".config";
  return std::nullopt;
}

}  // namespace orvex::platform
