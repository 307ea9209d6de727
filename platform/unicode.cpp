#include "platform/unicode.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

namespace orvex::platform {
namespace {

icu::UnicodeString fromUTF8Lossy(std::string_view text) {
  // ICU's conversion with a substitution character replaces maximal invalid subsequences one by
  // one, the same policy that other platforms use for lossy UTF-8 decoding.
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::vector<UChar> units(static_cast<std::size_t>(length) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  return icu::UnicodeString(units.data(), length);
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString na = nfc->normalize(fromUTF8Lossy(a), status);
  icu::UnicodeString nb = nfc->normalize(fromUTF8Lossy(b), status);
  if (U_FAILURE(status)) return false;
  return na == nb;
}

std::string canonicalForm(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString source = fromUTF8Lossy(text);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::string out;
  fromUTF8Lossy(text).toUTF8String(out);
  return out;
}

}  // namespace orvex::platform
