#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvex::platform {

// The non-empty `parts` as vectors for one gathered write (writev, sendmsg); the parts must
// outlive the vectors.
inline std::vector<iovec> ioVectors(std::span<const std::span<const std::uint8_t>> parts) {
  std::vector<iovec> vectors;
  vectors.reserve(parts.size());
  for (auto part : parts) {
    if (!part.empty()) vectors.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
  }
  return vectors;
}

// Takes the `written` bytes that a partial gathered write accepted off the vectors from `first`
// on: vectors written whole are passed, the one written in part keeps only its rest. Returns the
// index of the first vector with bytes left (vectors.size() when all are written).
inline std::size_t consumeWritten(std::vector<iovec>& vectors, std::size_t first,
                                  std::size_t written) {
  while (first < vectors.size() && written >= vectors[first].iov_len) {
    written -= vectors[first].iov_len;
    ++first;
  }
  if (first < vectors.size()) {
    vectors[first].iov_base = static_cast<std::uint8_t*>(vectors[first].iov_base) + written;
    vectors[first].iov_len -= written;
  }
  return first;
}

}  // namespace orvex::platform
