#pragma once

#include <string_view>
#include <vector>

namespace orvex::platform {

// The user-perceived characters (extended grapheme clusters) of a UTF-8 text, in order, as views
// into it: a flag, an emoji sequence joined by zero-width joiners, a letter with its combining
// marks and CR LF are one character each. Invalid byte sequences count as U+FFFD when finding
// the boundaries and stay in the views as they were.
std::vector<std::string_view> characters(std::string_view text);

// The first `count` user-perceived characters of `text` (all of it when it has fewer).
std::string_view prefixCharacters(std::string_view text, std::size_t count);

// Whether the first Unicode scalar of `character` has the Alphabetic property. False for empty
// text and for an invalid first byte sequence.
bool startsWithAlphabetic(std::string_view character);

// Whether the first Unicode scalar of `character` has a numeric type (a digit of any script, a
// vulgar fraction, a Roman numeral...). False for empty text and for an invalid first sequence.
bool startsWithNumeric(std::string_view character);

}  // namespace orvex::platform
