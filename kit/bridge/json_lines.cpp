/*
 * Splits 0x0A-terminated messages off the front of a byte buffer, leaving any unfinished last line
 * for the next call.
 */
#include "kit/bridge/json_lines.hpp"

#include <cstring>

namespace orvex {

std::vector<Bytes> JSONLines::take(Bytes& buffer) {
  std::vector<Bytes> lines;
  const std::uint8_t* data = buffer.data();
  std::size_t pos = 0;
  while (pos < buffer.size()) {
    const void* found = std::memchr(data + pos, 0x0A, buffer.size() - pos);
    if (found == nullptr) break;
    std::size_t end = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    // Consecutive 0x0A bytes give no line, but pos still steps past each one.
    if (end > pos) lines.emplace_back(data + pos, data + end);
    pos = end + 1;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
  return lines;
}

}  // namespace orvex
