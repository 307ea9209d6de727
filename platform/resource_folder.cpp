#include "platform/resource_folder.hpp"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <system_error>

#include "platform/files.hpp"
#include "platform/unicode.hpp"

namespace orvex::platform {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> executablePath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error || !path.is_absolute()) return std::nullopt;
  return path;
}

// The file that holds `address`. For the executable itself the loader records no usable name
// (only argv[0], which may be relative or made up), so its path comes from /proc instead.
std::optional<fs::path> moduleFile(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  if (address == nullptr ||
      dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) {
    return std::nullopt;
  }
  if (map == nullptr || map->l_name == nullptr || map->l_name[0] == '\0') return executablePath();
  std::error_code error;
  fs::path path = fs::canonical(map->l_name, error);
  if (error) return std::nullopt;
  return path;
}

void addFolder(std::vector<fs::path>& folders, const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  if (std::find(folders.begin(), folders.end(), normal) == folders.end()) {
    folders.push_back(std::move(normal));
  }
}

}  // namespace

std::vector<fs::path> resourceSearchFolders(const void* codeAddress) {
  std::vector<fs::path> folders;
  auto executable = executablePath();
  if (executable) addFolder(folders, executable->parent_path() / ".." / "share" / "orvex");
  if (auto module = moduleFile(codeAddress)) addFolder(folders, module->parent_path());
  if (executable) addFolder(folders, executable->parent_path());
  return folders;
}

std::optional<std::string> readResourceText(const fs::path& path, std::size_t maxSize) {
  auto bytes = readInputFile(path, maxSize, FinalLink::follow);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Lossy decoding gives valid text back unchanged and changes every invalid sequence.
  if (decodeUTF8Lossy(*bytes) != text) return std::nullopt;
  return text;
}

}  // namespace orvex::platform
