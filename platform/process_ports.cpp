/*
 * Finds the TCP ports a process listens on by joining two /proc sources: the socket inodes named
 * by the links in its fd folder, and an inode-to-port map of the listening rows in its net/tcp and
 * net/tcp6 tables. listeningTcpPorts reads the inodes first and returns early when there are none.
 * It then fills one map from both tables and walks the inodes in descriptor order, keeping each
 * port once.
 */
#include "platform/process_ports.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvex::platform {
namespace {

// The kernel's code for TCP_LISTEN in the "st" column of /proc/net/tcp.
constexpr unsigned kStateListen = 0x0A;

// Succeeds only when the whole text is a number: "12" parses, while "12a" or "" fail, so the "."
// and ".." folder entries are skipped too.
template <typename T>
bool parseNumber(std::string_view text, T& value, int base = 10) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// The socket inodes behind the process's descriptors, in descriptor order.
std::vector<unsigned long> socketInodes(const std::string& fdFolder) {
  DIR* dir = ::opendir(fdFolder.c_str());
  if (dir == nullptr) return {};
  std::vector<int> fds;
  while (dirent* entry = ::readdir(dir)) {
    int fd = 0;
    if (parseNumber(std::string_view(entry->d_name), fd)) fds.push_back(fd);
  }
  ::closedir(dir);
  // readdir gives no order; sorting makes the result follow descriptor order.
  std::sort(fds.begin(), fds.end());

  std::vector<unsigned long> inodes;
  constexpr std::string_view prefix = "socket:[";
  for (int fd : fds) {
    char target[64];
    std::string link = fdFolder + "/" + std::to_string(fd);
    ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // readlink does not terminate its output, and a target that fills the whole buffer may be cut
    // short, so such a target is skipped.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) continue;
    std::string_view text(target, static_cast<std::size_t>(n));
    if (!text.starts_with(prefix) || !text.ends_with(']')) continue;
    unsigned long inode = 0;
    // "socket:[12345]" gives the digits between the prefix and the closing bracket: 12345.
    if (parseNumber(text.substr(prefix.size(), text.size() - prefix.size() - 1), inode)) {
      inodes.push_back(inode);
    }
  }
  return inodes;
}

// Adds inode -> local port for every listening socket of one /proc/net/tcp{,6} table.
// Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
void readListeners(const std::string& path, std::unordered_map<unsigned long, std::uint16_t>& out) {
  std::ifstream table(path);
  std::string line;
  std::getline(table, line);  // header
  while (std::getline(table, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    // Only the first ten fields are needed; field 9 is the inode.
    while (!rest.empty() && fields.size() < 10) {
      auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      auto end = rest.find(' ');
      fields.push_back(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (fields.size() < 10) continue;
    unsigned state = 0;
    if (!parseNumber(fields[3], state, 16) || state != kStateListen) continue;
    // local_address is hex "ADDRESS:PORT", so "0100007F:1F90" gives port 0x1F90 = 8080; rfind
    // takes the part after the last colon.
    auto colon = fields[1].rfind(':');
    unsigned port = 0;
    unsigned long inode = 0;
    if (colon == std::string_view::npos || !parseNumber(fields[1].substr(colon + 1), port, 16) ||
        !parseNumber(fields[9], inode)) {
      continue;
    }
    if (port != 0 && port <= 0xFFFF && inode != 0) out[inode] = static_cast<std::uint16_t>(port);
  }
}

}  // namespace

std::vector<std::uint16_t> listeningTcpPorts(pid_t pid) {
  if (pid <= 0) return {};
  const std::string base = "/proc/" + std::to_string(pid);
  std::vector<unsigned long> inodes = socketInodes(base + "/fd");
  if (inodes.empty()) return {};
  // The process's own view of the tables: it may live in another network namespace.
  std::unordered_map<unsigned long, std::uint16_t> listeners;
  readListeners(base + "/net/tcp", listeners);
  readListeners(base + "/net/tcp6", listeners);

  std::vector<std::uint16_t> ports;
  for (unsigned long inode : inodes) {
    auto found = listeners.find(inode);
    if (found == listeners.end()) continue;
    // A linear search keeps first-seen order; two descriptors on one port add it once.
    if (std::find(ports.begin(), ports.end(), found->second) == ports.end()) {
      ports.push_back(found->second);
    }
  }
  return ports;
}

}  // namespace orvex::platform
