#pragma once

namespace orvex {

// Where a recording stands against its length limit, in this order.
enum class LimitState {
  fine,
  warning,  // within the last minute before the limit
  reached,
};

// The length limit of a recording, measured in recorded seconds (pauses left out, as
// PauseClock::recorded reports them).
struct RecordingLimit {
  RecordingLimit() = delete;

  // Recorded seconds at which the limit is reached (15 minutes).
  static constexpr double maxSeconds = 900.0;
  // Recorded seconds from which the user is warned (one minute before the limit).
  static constexpr double warnAtSeconds = 840.0;

  // `reached` from `maxSeconds` on, else `warning` from `warnAtSeconds` on, else `fine`; both
  // bounds belong to the later state. A value that is not a number gives `fine`.
  static LimitState state(double recorded);
};

}  // namespace orvex
