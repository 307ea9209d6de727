#include "kit/recording/pause_clock.hpp"

namespace orvex {

void PauseClock::pause(double at) {
  if (!pausedAt_) pausedAt_ = at;
}

void PauseClock::resume(double at) {
  if (!pausedAt_) return;
  const double lower = *pausedAt_;
  // Only a later time moves the end: an earlier one, or one that is not a number, gives a pause
  // of length zero rather than a negative or NaN length that would spoil every later shift.
  pauses_.push_back(Range{lower, at > lower ? at : lower});
  pausedAt_.reset();
}

double PauseClock::recorded(double now) const {
  return pausedAt_.value_or(now) - start_ - presentationOffset();
}

double PauseClock::presentationOffset() const {
  double total = 0;
  for (const Range& range : pauses_) total += range.upper - range.lower;
  return total;
}

std::optional<double> PauseClock::shift(double t) const {
  if (pausedAt_ && t >= *pausedAt_) return std::nullopt;
  double total = 0;
  for (const Range& range : pauses_) {
    if (range.lower <= t && t < range.upper) return std::nullopt;
    if (range.upper <= t) total += range.upper - range.lower;
  }
  return total;
}

}  // namespace orvex
