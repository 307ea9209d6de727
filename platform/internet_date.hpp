#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace orvex::platform {

// An instant with millisecond precision, counted from 1970-01-01T00:00:00Z.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// Whether an internet date-time carries a fraction of a second.
enum class SecondFraction {
  // "." followed by one to three digits after the seconds, and nothing else.
  required,
  // No fraction at all.
  absent,
};

// Parses an RFC 3339 internet date-time: "YYYY-MM-DD", "T", "hh:mm:ss", the fraction as `fraction`
// says, then "Z" or a signed "hh:mm" offset. Returns the instant it names, or no value when the
// text has any other shape or names no real date or time (month 13, February 30, hour 24).
std::optional<Instant> parseInternetDateTime(std::string_view text, SecondFraction fraction);

}  // namespace orvex::platform
