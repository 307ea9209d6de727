/*
 * Implements the parts of MediaTime that are not inline: seconds to ticks, ticks to seconds,
 * rescaling and ordering. Rescaling and comparison multiply in a 128-bit integer, so a 64-bit
 * value times a 32-bit timescale cannot overflow. Results beyond the 64-bit range saturate to the
 * infinity of their sign.
 */
#include "kit/recording/media_time.hpp"

#include <cmath>
#include <limits>

namespace orvex {
namespace {
// Wide enough for the product of two 64-bit/32-bit factors.
__extension__ typedef __int128 Wide;
}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  // Infinite seconds are not rejected here; they fall through to the range checks below, so +inf
  // becomes positiveInfinity.
  if (std::isnan(seconds) || timescale <= 0) return invalid();
  const double ticks = std::round(seconds * timescale);
  // 2^63 as a double; anything at or past it cannot be held.
  constexpr double limit = 9223372036854775808.0;
  // The checks must come before the cast, because converting a double at or past 2^63 to int64 is
  // undefined. -2^63 itself fits, so the lower test is strict.
  if (ticks >= limit) return positiveInfinity();
  if (ticks < -limit) return negativeInfinity();
  return make(static_cast<std::int64_t>(ticks), timescale);
}

double MediaTime::seconds() const {
  switch (kind) {
    case Kind::numeric:
      // Example: 300 ticks at timescale 600 give 0.5.
      return static_cast<double>(value) / timescale;
    case Kind::positiveInfinity:
      return std::numeric_limits<double>::infinity();
    case Kind::negativeInfinity:
      return -std::numeric_limits<double>::infinity();
    case Kind::invalid:
      break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

MediaTime MediaTime::convertScale(std::int32_t newTimescale) const {
  if (!isNumeric() || newTimescale == timescale) return *this;
  if (newTimescale <= 0) return invalid();
  // 128-bit intermediate so that large values do not overflow; round half away from zero.
  const Wide scaled = static_cast<Wide>(value) * newTimescale;
  const Wide half = timescale / 2;
  // Example: value 1 at timescale 3 to timescale 2 gives scaled 2 and half 1, so (2 + 1) / 3 = 1.
  // For -1 the division truncates (-2 - 1) / 3 to -1, keeping the rounding symmetric.
  const Wide rounded = scaled >= 0 ? (scaled + half) / timescale : (scaled - half) / timescale;
  if (rounded > std::numeric_limits<std::int64_t>::max()) return positiveInfinity();
  if (rounded < std::numeric_limits<std::int64_t>::min()) return negativeInfinity();
  return make(static_cast<std::int64_t>(rounded), newTimescale);
}

std::strong_ordering MediaTime::operator<=>(const MediaTime& other) const {
  auto rank = [](Kind k) {
    switch (k) {
      case Kind::invalid:
        return 0;
      case Kind::negativeInfinity:
        return 1;
      case Kind::numeric:
        return 2;
      case Kind::positiveInfinity:
        return 3;
    }
    return 0;
  };
  // Ranks decide whenever the kinds differ or neither time is numeric, so two invalid times
  // compare equal, as do two +inf.
  if (kind != other.kind || kind != Kind::numeric) return rank(kind) <=> rank(other.kind);
  // Cross-multiplying compares the two fractions exactly because both timescales are positive: for
  // 1/2 against 300/600 both sides are 600.
  const Wide left = static_cast<Wide>(value) * other.timescale;
  const Wide right = static_cast<Wide>(other.value) * timescale;
  return left <=> right;
}

}  // namespace orvex
