/*
 * Normalises UTF-8 text to NFC through ICU and compares texts by that form. Input that fails the
 * UTF-8 check, or any ICU failure, gives back the text as it came, so canonicalForm never throws
 * for bad input and equivalence then falls back to byte equality.
 */
#include "platform/canonical_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace orvex::platform {
namespace {

bool validUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT sets c negative for an ill-formed or truncated sequence, such as a lone 0xFF byte or
    // a lead byte cut off at the end.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::string canonicalForm(std::string_view text) {
  if (!validUtf8(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // Most texts are already in NFC; checking first spares the copy.
  if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  // A failed isNormalized leaves status set, and normalize would then return at once, so it is
  // reset first.
  status = U_ZERO_ERROR;
  icu::UnicodeString normal = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normal.toUTF8String(out);
  return out;
}

bool canonicallyEquivalent(std::string_view a, std::string_view b) {
  // Byte-equal texts are equivalent even when invalid; this is the only way invalid texts compare
  // equal.
  if (a == b) return true;
  if (!validUtf8(a) || !validUtf8(b)) return false;
  return canonicalForm(a) == canonicalForm(b);
}

}  // namespace orvex::platform
