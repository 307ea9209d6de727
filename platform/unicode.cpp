#include "platform/unicode.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <limits>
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

namespace {

constexpr std::size_t kBlock = 16;

// Whether the 16 bytes at `p` are all below 0x80.
bool asciiBlock(const std::uint8_t* p) {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return ((a | b) & 0x8080808080808080ULL) == 0;
}

// Whether the 16 units at `p` are all below 0x80.
bool asciiBlock(const char16_t* p) {
  std::uint64_t a;
  std::uint64_t b;
  std::uint64_t c;
  std::uint64_t d;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 4, 8);
  std::memcpy(&c, p + 8, 8);
  std::memcpy(&d, p + 12, 8);
  return ((a | b | c | d) & 0xFF80FF80FF80FF80ULL) == 0;
}

}  // namespace

// Logs and bundles are mostly ASCII, which both conversions copy themselves; ICU converts the
// runs in between. ASCII never occurs inside a multi-byte sequence or a surrogate pair, so
// cutting the text at ASCII characters changes nothing of how invalid input is replaced.
std::optional<std::u16string> utf16FromUTF8Lossy(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  // Every byte gives at most one unit (a 4-byte sequence gives two).
  std::u16string out(bytes.size(), u'\0');
  const std::uint8_t* in = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < size) {
    while (i + kBlock <= size && asciiBlock(in + i)) {
      for (std::size_t k = 0; k < kBlock; ++k) out[o + k] = in[i + k];
      i += kBlock;
      o += kBlock;
    }
    while (i < size && in[i] < 0x80) out[o++] = in[i++];
    if (i == size) break;
    std::size_t end = i;
    while (end < size && in[end] >= 0x80) ++end;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(out.data() + o, static_cast<int32_t>(out.size() - o), &length,
                         reinterpret_cast<const char*>(in + i), static_cast<int32_t>(end - i),
                         0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    o += static_cast<std::size_t>(length);
    i = end;
  }
  out.resize(o);
  return out;
}

std::optional<std::string> utf8FromUTF16Lossy(std::u16string_view units) {
  if (units.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  std::string out(units.size(), '\0');
  const char16_t* in = units.data();
  const std::size_t size = units.size();
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < size) {
    while (i + kBlock <= size && asciiBlock(in + i)) {
      for (std::size_t k = 0; k < kBlock; ++k) out[o + k] = static_cast<char>(in[i + k]);
      i += kBlock;
      o += kBlock;
    }
    while (i < size && in[i] < 0x80) out[o++] = static_cast<char>(in[i++]);
    if (i == size) break;
    std::size_t end = i;
    while (end < size && in[end] >= 0x80) ++end;
    // Each unit gives at most three bytes; the ASCII after the run needs one byte each.
    const std::size_t need = o + 3 * (end - i) + (size - end);
    if (out.size() < need) out.resize(need);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8WithSub(out.data() + o,
                       static_cast<int32_t>(std::min<std::size_t>(
                           out.size() - o, std::numeric_limits<int32_t>::max())),
                       &length, in + i, static_cast<int32_t>(end - i), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    o += static_cast<std::size_t>(length);
    i = end;
  }
  out.resize(o);
  return out;
}

}  // namespace orvex::platform
