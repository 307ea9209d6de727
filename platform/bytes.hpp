#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvex {

// A byte buffer as the kit passes it around: messages, file contents, encoded media.
using Bytes = std::vector<std::uint8_t>;

// Views the bytes of a text without copying.
inline std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Copies the bytes of a text into a buffer.
inline Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Views a buffer as text without copying.
inline std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvex
