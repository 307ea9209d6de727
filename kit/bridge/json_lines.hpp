#pragma once

#include <vector>

#include "platform/bytes.hpp"

namespace orvex {

// The line framing of the application socket: each message is its bytes followed by one 0x0A.
// There is no encoder: writers append the 0x0A themselves.
struct JSONLines {
  JSONLines() = delete;

  // Removes every complete line from the front of `buffer` and returns the non-empty ones, in
  // order, without their 0x0A (a 0x0D before it is kept). The bytes after the last 0x0A stay.
  static std::vector<Bytes> take(Bytes& buffer);
};

}  // namespace orvex
