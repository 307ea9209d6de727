#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvex::platform {

// True when two UTF-8 texts are canonically equivalent: equal after Unicode normalisation to
// NFC, so a composed "é" equals "e" followed by a combining acute accent. Invalid byte sequences
// take part as U+FFFD.
bool canonicallyEqual(std::string_view a, std::string_view b);

// The NFC form of a UTF-8 text, for keys that must compare by canonical equivalence. Invalid
// byte sequences become U+FFFD, as in canonicallyEqual.
std::string canonicalForm(std::string_view text);

// The bytes read as UTF-8 text: each maximal invalid byte sequence becomes U+FFFD, so the result
// is always valid UTF-8 and valid input comes back unchanged.
std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes);

// The bytes read as UTF-8 and given as UTF-16 code units, each maximal invalid byte sequence
// becoming U+FFFD as in decodeUTF8Lossy. Absent when the input is 2^31 bytes or longer.
std::optional<std::u16string> utf16FromUTF8Lossy(std::span<const std::uint8_t> bytes);

// UTF-16 code units as UTF-8 text; an unpaired surrogate becomes U+FFFD. Absent when the input
// is 2^31 units or longer.
std::optional<std::string> utf8FromUTF16Lossy(std::u16string_view units);

}  // namespace orvex::platform
