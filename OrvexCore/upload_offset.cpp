/*
 * Reads the Upload-Offset header: finds it case-insensitively and parses its value into a signed
 * 64-bit number.
 */
#include "OrvexCore/upload_offset.hpp"

#include <strings.h>

#include <limits>

namespace orvex {

std::optional<std::int64_t> parseUploadOffset(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate towards the negative side, which holds one value more than the positive side.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Rejects when value*10-digit would pass the minimum: from -922337203685477580, digit 8
    // reaches exactly the minimum and digit 9 fails.
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Only the minimum lacks a positive counterpart, so an unsigned "9223372036854775808" is out of
  // range.
  if (value == lowest) return std::nullopt;
  return -value;
}

std::optional<std::int64_t> uploadOffsetField(const platform::HTTPHeaders& headers) {
  for (const auto& [name, value] : headers) {
    if (::strcasecmp(name.c_str(), "Upload-Offset") == 0) return parseUploadOffset(value);
  }
  return std::nullopt;
}

}  // namespace orvex
