/*
 * Splits UTF-8 text into extended grapheme clusters with ICU's character break iterator, reading
 * the bytes in place through a UText, and reads Unicode properties of a character's first scalar.
 * Each thread keeps one iterator built from the root locale's rules, and characters() points it at
 * a new UText on each call. The results are views into the caller's text, so they live only as
 * long as that text. prefixCharacters is built on characters().
 */
#include "platform/characters.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace orvex::platform {
namespace {

// Making a break iterator loads its rules; one per thread is made once and reused.
icu::BreakIterator& characterIterator() {
  // thread_local because a BreakIterator carries the state of the text it walks; if the rules
  // cannot be loaded, the first use on that thread throws.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !made) throw std::runtime_error("no ICU character break rules");
    return made;
  }();
  return *iterator;
}

UChar32 firstScalar(std::string_view text) {
  if (text.empty()) return -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // At most four bytes, the longest UTF-8 sequence, are handed to U8_NEXT, so only one scalar is
  // ever decoded.
  int32_t length = text.size() > 4 ? 4 : static_cast<int32_t>(text.size());
  int32_t at = 0;
  UChar32 c = -1;
  U8_NEXT(bytes, at, length, c);
  return c;
}

}  // namespace

std::vector<std::string_view> characters(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  // Boundary offsets come back as int32_t, so a longer text could not be split into correct views.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::length_error("text too long to split into characters");
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, decltype(&utext_close)> source(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status),
      &utext_close);
  icu::BreakIterator& iterator = characterIterator();
  iterator.setText(source.get(), status);
  if (U_FAILURE(status)) throw std::runtime_error("cannot split text into characters");
  // Each pair of neighbouring boundaries is one character; for "a\r\nb" the boundaries are 0, 1, 3
  // and 4, giving "a", "\r\n" and "b".
  int32_t start = iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE;
       start = end, end = iterator.next()) {
    out.push_back(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  return out;
}

std::string_view prefixCharacters(std::string_view text, std::size_t count) {
  std::vector<std::string_view> all = characters(text);
  if (all.size() <= count) return text;
  // all[count] is the first character past the prefix, so its offset in text is where the prefix
  // ends; with count 0 that offset is 0 and the prefix is empty.
  std::size_t end = static_cast<std::size_t>(all[count].data() - text.data());
  return text.substr(0, end);
}

bool startsWithAlphabetic(std::string_view character) {
  UChar32 c = firstScalar(character);
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool startsWithNumeric(std::string_view character) {
  UChar32 c = firstScalar(character);
  return c >= 0 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace orvex::platform
