/*
 * Finds the name to show for this computer. It reads a small machine-info file of KEY=VALUE lines
 * without following a final link, keeps the last PRETTY_HOSTNAME assignment whose value parses,
 * and otherwise falls back to gethostname. Parsing runs line by line through trimBlanks and
 * assignedValue, which strips quotes and backslash escapes; a missing or refused file, an empty
 * value or a NUL in the kept value all lead to the host name.
 */
#include "platform/computer_name.hpp"

#include <limits.h>
#include <unistd.h>

#include <string_view>

#include "platform/files.hpp"

namespace orvex::platform {
namespace {

constexpr std::size_t kMaxMachineInfoSize = 64 * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  // FinalLink::refuse and the 64 KiB cap make a link, a file that is not regular and an oversized
  // file all read as absent.
  auto bytes = readInputFile(path, kMaxMachineInfoSize, FinalLink::refuse);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string_view trimBlanks(std::string_view text) {
  std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r");
  // For "  ab \r" begin is 2 and end is 3, giving "ab"; a line of blanks only gives an empty view.
  return text.substr(begin, end - begin + 1);
}

// The value of one assignment: quoted values lose their quotes (and, in double quotes or bare,
// their backslash escapes). No value for an unterminated quote.
std::optional<std::string> assignedValue(std::string_view raw) {
  std::string value;
  if (!raw.empty() && raw.front() == '\'') {
    std::size_t close = raw.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Single quotes are taken literally: a backslash inside them is kept and nothing is unescaped.
    return std::string(raw.substr(1, close - 1));
  }
  bool quoted = !raw.empty() && raw.front() == '"';
  for (std::size_t i = quoted ? 1 : 0; i < raw.size(); ++i) {
    char c = raw[i];
    // A backslash takes the next byte literally, so \" inside double quotes does not close the
    // value; a lone backslash at the very end is kept as it is.
    if (c == '\\' && i + 1 < raw.size()) {
      value.push_back(raw[++i]);
    } else if (quoted && c == '"') {
      return value;
    } else {
      value.push_back(c);
    }
  }
  // Reaching the end still inside double quotes means the quote never closed.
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
    // The whole trimmed key must match, so a line keyed PRETTY_HOSTNAMES is skipped.
    if (trimBlanks(line.substr(0, equals)) != "PRETTY_HOSTNAME") continue;
    // A later assignment replaces an earlier one.
    if (auto value = assignedValue(trimBlanks(line.substr(equals + 1)))) found = std::move(value);
  }
  return found;
}

}  // namespace

std::optional<std::string> computerName(const std::filesystem::path& machineInfo) {
  if (auto text = readSmallFile(machineInfo)) {
    // A configured name cannot hold a NUL; a value that does is not a name.
    if (auto pretty = prettyHostname(*text);
        pretty && !pretty->empty() && pretty->find('\0') == std::string::npos) {
      return pretty;
    }
  }
  char host[HOST_NAME_MAX + 1] = {};
  // One byte is held back so the zeroed buffer stays NUL-terminated even if the name fills it; an
  // empty host name counts as none.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::nullopt;
  return std::string(host);
}

}  // namespace orvex::platform
