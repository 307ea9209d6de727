#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/bytes.hpp"

namespace orvex {

// The gzip file format around raw DEFLATE data: one member with a fixed 10-byte header, the
// compressed bytes, and a trailer with the CRC-32 and the length of the uncompressed bytes.
// Log bundles and report logs pass through it. Stateless; safe to call from any thread.
struct Gzip {
  Gzip() = delete;

  // Compresses `data` into one gzip member: 1F 8B 08 00, four zero bytes of modification time,
  // 00 (extra flags), 03 (Unix), the raw DEFLATE stream, the CRC-32 of `data` and its length
  // modulo 2^32 (both little-endian). Empty input gives a complete, decodable member.
  // Absent only when the compressor fails.
  static std::optional<Bytes> encode(std::span<const std::uint8_t> data);

  // Decompresses one gzip member. Honours the header flags FHCRC, FEXTRA, FNAME and FCOMMENT
  // (their fields are skipped unread; the header CRC is not checked) and ignores the others.
  // Everything between the header and the last 8 bytes is inflated as one raw DEFLATE stream;
  // the result is returned only when its CRC-32 equals the one in the last trailer. The stored
  // size is used only as a hint for the output buffer, never compared: a size of at most 8 times
  // the DEFLATE data is taken as the buffer's size, and the data inflates in one pass; otherwise
  // the buffer starts at 8 times the data and grows with what really inflates, inflation going
  // on where it stopped. So a lying size costs memory in proportion to the input at most.
  // Absent on any fault: fewer than 18 bytes, wrong magic or method, optional fields that leave
  // no DEFLATE data, data that does not inflate, or a CRC mismatch. Never throws otherwise.
  // With `maxSize`, also absent when the inflated bytes would be longer: no more than that is
  // ever held, whatever a small member expands to.
  static std::optional<Bytes> decode(std::span<const std::uint8_t> data,
                                     std::size_t maxSize = SIZE_MAX);

  // The CRC-32 of gzip (reflected polynomial 0xEDB88320, initial value and final complement
  // 0xFFFFFFFF); the CRC of no bytes is 0.
  static std::uint32_t crc32(std::span<const std::uint8_t> data);
};

}  // namespace orvex
