#pragma once

#include <compare>
#include <cstdint>

namespace orvex {

// A point or span on a media timeline: value / timescale seconds. Besides ordinary (numeric)
// times it can be invalid (no time at all) or infinite, as times read from media may be.
struct MediaTime {
  enum class Kind { invalid, numeric, positiveInfinity, negativeInfinity };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  Kind kind = Kind::invalid;

  // value / timescale seconds; a timescale of 0 or less gives an invalid time.
  static constexpr MediaTime make(std::int64_t value, std::int32_t timescale) {
    return timescale > 0 ? MediaTime{value, timescale, Kind::numeric} : MediaTime{};
  }
  // `seconds` rounded to the nearest 1/timescale; not-a-number gives an invalid time and
  // values beyond the 64-bit range give the infinity of their sign.
  static MediaTime fromSeconds(double seconds, std::int32_t timescale);
  static constexpr MediaTime invalid() { return MediaTime{}; }
  static constexpr MediaTime positiveInfinity() { return {0, 0, Kind::positiveInfinity}; }
  static constexpr MediaTime negativeInfinity() { return {0, 0, Kind::negativeInfinity}; }

  constexpr bool isValid() const { return kind != Kind::invalid; }
  constexpr bool isNumeric() const { return kind == Kind::numeric; }
  // The time in seconds: NaN when invalid, ±infinity for the infinite times.
  double seconds() const;
  // The same instant at another timescale, rounded to the nearest tick; non-numeric times are
  // returned unchanged.
  MediaTime convertScale(std::int32_t newTimescale) const;

  // Exact comparison across timescales (invalid sorts before everything, then -inf, numbers,
  // +inf). Equality is by instant: 1/2 equals 300/600.
  std::strong_ordering operator<=>(const MediaTime& other) const;
  bool operator==(const MediaTime& other) const { return (*this <=> other) == 0; }
};

// The timing of one media sample: its duration, presentation time and decode time (the decode
// time is invalid when it equals the presentation order, as for audio).
struct TimingInfo {
  MediaTime duration;
  MediaTime presentationTimeStamp;
  MediaTime decodeTimeStamp;
  bool operator==(const TimingInfo&) const = default;
};

}  // namespace orvex

namespace orvex {

// A closed range of seconds, lower...upper.
struct ClosedRange {
  double lower = 0;
  double upper = 0;
  bool operator==(const ClosedRange&) const = default;
};

}  // namespace orvex
