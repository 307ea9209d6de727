/*
 * Fills `count` bytes from OpenSSL's RAND_bytes, and aborts with a message on stderr when that
 * fails or when count exceeds the int that its length parameter takes.
 */
#include "platform/secure_random.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

namespace orvex::platform {

Bytes randomBytes(std::size_t count) {
  Bytes bytes(count);
  if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    std::fputs("orvex: the secure random source failed\n", stderr);
    std::abort();
  }
  return bytes;
}

}  // namespace orvex::platform
