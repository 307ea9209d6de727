/*
 * Resolves a per-group folder under the application data folder, creating it if needed and
 * returning it only when it is a real directory owned by the effective user and not writable by
 * group or others. The one-argument form looks up the data folder and passes it to the
 * two-argument form, which makes every check.
 */
#include "platform/group_container.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace orvex::platform {

std::optional<std::filesystem::path> applicationGroupContainer(std::string_view group) {
  auto dataFolder = applicationSupportDirectory();
  if (!dataFolder) return std::nullopt;
  return applicationGroupContainer(group, *dataFolder);
}

std::optional<std::filesystem::path> applicationGroupContainer(
    std::string_view group, const std::filesystem::path& dataFolder) {
  // Rejecting "/", "." and ".." keeps the result exactly one level below group-containers, so a
  // group name can never point elsewhere.
  if (group.empty() || group == "." || group == ".." || group.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const auto folder = dataFolder / "group-containers" / std::string(group);
  try {
    createDirectories(folder, 0700);
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
  // The checks run after creation, so a folder that already existed with loose permissions or the
  // wrong owner is refused rather than repaired.
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::nullopt;
  }
  return folder;
}

}  // namespace orvex::platform
