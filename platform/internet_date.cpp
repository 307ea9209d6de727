/*
 * Parses an RFC 3339 timestamp with a cursor shared by two helpers. Each helper advances the
 * cursor only when it succeeds. The main parser reads the fields in a fixed order and checks value
 * ranges only after the whole text has matched its shape, then converts the local time to UTC by
 * subtracting the zone offset.
 */
#include "platform/internet_date.hpp"

namespace orvex::platform {
namespace {

// Reads exactly `count` digits at `at`, advancing past them.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  // Running out of text gives no value and leaves `at` where it was, so "2024-1" fails at the
  // month rather than reading past the end.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  at += count;
  return value;
}

// On a mismatch `at` stays put, which lets the zone check try 'Z' first and then a sign at the
// same position.
bool literal(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

}  // namespace

std::optional<Instant> parseInternetDateTime(std::string_view text, SecondFraction fraction) {
  using namespace std::chrono;
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !literal(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !literal(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || !literal(text, at, 'T')) return std::nullopt;
  auto hour = digits(text, at, 2);
  if (!hour || !literal(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !literal(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;

  int millis = 0;
  if (fraction == SecondFraction::required) {
    if (!literal(text, at, '.')) return std::nullopt;
    std::size_t count = 0;
    // Each digit is weighted by its place: tenths count 100 ms, then 10, then 1. So ".5" gives 500
    // and ".05" gives 50, which means a short fraction acts as if padded on the right and is not
    // read as an integer.
    int scale = 100;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // A fourth digit rejects the whole text instead of being truncated, so ".1234" fails.
      if (++count > 3) return std::nullopt;
      millis += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (count == 0) return std::nullopt;
  }

  int offsetMinutes = 0;
  // 'Z' means a zero offset, which offsetMinutes already holds, so there is nothing more to read.
  if (literal(text, at, 'Z')) {
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto offsetHours = digits(text, at, 2);
    if (!offsetHours || !literal(text, at, ':')) return std::nullopt;
    auto offsetMins = digits(text, at, 2);
    // Offsets stay within ±23:59; "+24:00" is refused.
    if (!offsetMins || *offsetHours > 23 || *offsetMins > 59) return std::nullopt;
    offsetMinutes = sign * (*offsetHours * 60 + *offsetMins);
  } else {
    return std::nullopt;
  }
  // Any trailing text, such as a second zone or a space, rejects the input.
  if (at != text.size()) return std::nullopt;

  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  // date.ok() catches month 0 or 13 and February 30. A leap second of 60 is refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  auto local =
      sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + milliseconds(millis);
  // Subtracting the offset turns local time into UTC. For example, "10:00:00+02:00" gives 120
  // minutes and becomes 08:00Z, while "10:00:00-05:00" gives −300 and becomes 15:00Z.
  return Instant(local - minutes(offsetMinutes));
}

}  // namespace orvex::platform
