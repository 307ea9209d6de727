/*
 * Fills the string eight bytes at a time from mt19937_64, copying only what remains from the last
 * draw; size 10, for example, takes two draws and 2 bytes of the second.
 */
#include "testing/random_bytes.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace orvex::testing {

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t value = random();
    std::memcpy(bytes.data() + i, &value, std::min<std::size_t>(8, size - i));
  }
  return bytes;
}

}  // namespace orvex::testing
