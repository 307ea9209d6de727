/*
 * Percent-encodes text one byte at a time, keeping ASCII letters, digits and the bytes of `kept`.
 */
#include "platform/percent_encoding.hpp"

namespace orvex::platform {

std::string percentEncoded(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alphanumeric || kept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // Byte 0xE9 gives high nibble 14, 'E', and low nibble 9, '9': "%E9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace orvex::platform
