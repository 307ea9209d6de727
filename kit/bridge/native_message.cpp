/*
 * Builds and parses length-prefixed frames: header writes a 32-bit length little-endian, frame
 * puts it before a payload, and take strips whole frames off the front of a byte buffer.
 */
#include "kit/bridge/native_message.hpp"

#include <stdexcept>

namespace orvex {

std::array<std::uint8_t, 4> NativeMessage::header(std::uint32_t length) {
  return {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
}

Bytes NativeMessage::frame(std::span<const std::uint8_t> payload) {
  // Checked before the cast below, which would otherwise cut the length to 32 bits.
  if (payload.size() > maxLength) throw std::length_error("native message longer than 4 GiB");
  auto head = header(static_cast<std::uint32_t>(payload.size()));
  Bytes framed;
  framed.reserve(4 + payload.size());
  framed.insert(framed.end(), head.begin(), head.end());
  framed.insert(framed.end(), payload.begin(), payload.end());
  return framed;
}

std::vector<Bytes> NativeMessage::take(Bytes& buffer) {
  std::vector<Bytes> messages;
  std::size_t pos = 0;
  while (buffer.size() - pos >= 4) {
    const std::uint8_t* b = buffer.data() + pos;
    std::uint64_t length = std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 |
                           std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24;
    // The subtraction keeps this comparison in range: a header announcing 4 GiB against a short
    // buffer just ends the loop.
    if (buffer.size() - pos - 4 < length) break;
    messages.emplace_back(b + 4, b + 4 + length);
    pos += 4 + length;
  }
  // One erase for all frames taken, so many small frames cost no repeated shifting.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
  return messages;
}

}  // namespace orvex
