#include "platform/resource_folder.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/unique_fd.hpp"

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
  std::error_code error;
  if (fs::is_directory(folder, error)) folders.push_back(folder.lexically_normal());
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
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::size_t>(info.st_size) > maxSize) {
    return std::nullopt;
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    // The file may grow after fstat; the limit holds for what is really read.
    if (text.size() + static_cast<std::size_t>(n) > maxSize) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace orvex::platform
