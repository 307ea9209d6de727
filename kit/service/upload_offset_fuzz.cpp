// Checks APIClient::uploadOffset against a plain reading of its rule: an optional sign, then one
// or more ASCII digits and nothing else, within the 64-bit signed range.
#include <charconv>
#include <cstdlib>
#include <string>

#include "kit/service/api_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto offset = orvex::APIClient::uploadOffset(text);

  std::string digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.erase(0, 1);
  bool wellFormed = !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
  std::int64_t expected = 0;
  if (wellFormed) {
    // from_chars takes a leading "-" but not "+".
    const std::string signedDigits = text[0] == '-' ? text : digits;
    auto [end, error] =
        std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), expected);
    wellFormed = error == std::errc() && end == signedDigits.data() + signedDigits.size();
  }
  if (offset.has_value() != wellFormed) std::abort();
  if (offset && *offset != expected) std::abort();
  return 0;
}
