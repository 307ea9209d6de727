/*
 * Computes a SHA-256 digest with OpenSSL's one-shot EVP_Digest and spells each byte as two
 * lower-case hex digits, throwing when OpenSSL reports a failure.
 */
#include "testing/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace orvex::testing {

std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256Hex: digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // The high nibble comes first, so the byte 0xA7 becomes "a7".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}

}  // namespace orvex::testing
