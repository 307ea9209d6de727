#include "platform/computer_name.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace orvex::platform {
namespace {

constexpr std::size_t kMaxMachineInfoSize = 64 * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
    if (text.size() > kMaxMachineInfoSize) return std::nullopt;
  }
  return text;
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// The value of one assignment: quoted values lose their quotes (and, in double quotes or bare,
// their backslash escapes). No value for an unterminated quote.
std::optional<std::string> assignedValue(std::string_view raw) {
  std::string value;
  if (!raw.empty() && raw.front() == '\'') {
    std::size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(raw.substr(1, close - 1));
  }
  bool quoted = !raw.empty() && raw.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\\' && i + 1 < raw.size()) {
      value.push_back(raw[++i]);
    } else if (quoted && c == '"') {
      return value;
    } else {
      value.push_back(c);
    }
  }
  if (quoted) return std::nullopt;
  return value;
}

std::optional<std::string> prettyHostname(std::string_view text) {
  std::optional<std::string> found;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trimBlanks(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (trimBlanks(line.substr(0, equals)) != "PRETTY_HOSTNAME") continue;
    // A later assignment replaces an earlier one.
    if (auto value = assignedValue(trimBlanks(line.substr(equals + 1)))) found = std::move(value);
  }
  return found;
}

}  // namespace

std::optional<std::string> computerName(const std::filesystem::path& machineInfo) {
  if (auto text = readSmallFile(machineInfo)) {
    if (auto pretty = prettyHostname(*text); pretty && !pretty->empty()) return pretty;
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::nullopt;
  return std::string(host);
}

}  // namespace orvex::platform
