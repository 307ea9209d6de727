#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/bytes.hpp"

namespace orvex {

// The native-messaging framing between a browser and its host: a 4-byte little-endian length,
// then that many payload bytes. The payload is passed through byte for byte, never parsed.
struct NativeMessage {
  NativeMessage() = delete;

  // The largest payload a frame can announce.
  static constexpr std::uint64_t maxLength = 0xFFFFFFFFu;

  // The frame of `payload`: its length as four little-endian bytes, then the payload.
  // Throws std::length_error for a payload longer than maxLength (a limit callers respect).
  static Bytes frame(std::span<const std::uint8_t> payload);

  // The four length bytes of a frame for a payload of `length` bytes (length <= maxLength).
  static std::array<std::uint8_t, 4> header(std::uint32_t length);

  // Removes every complete frame from the front of `buffer` and returns their payloads in order.
  // An incomplete frame (fewer than 4 bytes, or fewer payload bytes than announced) stays in the
  // buffer for the next call; nothing is reserved for the bytes it still waits for.
  static std::vector<Bytes> take(Bytes& buffer);
};

}  // namespace orvex
