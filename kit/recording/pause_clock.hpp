#pragma once

#include <optional>
#include <vector>

namespace orvex {

// Turns times on the caller's clock (seconds as doubles) into recording time by leaving out the
// pauses. A plain value owned by one caller, with field-wise equality. Calls that do not fit the
// state (a pause while paused, a resume while not paused) are ignored.
class PauseClock {
 public:
  // A clock for a recording that began at `start`, not paused, with no pauses.
  explicit PauseClock(double start) : start_(start) {}

  // True while a pause is in progress.
  bool isPaused() const { return pausedAt_.has_value(); }

  // Begins a pause at `at`. While already paused it does nothing, so the first pause time holds.
  void pause(double at);

  // Ends the pause in progress at `at`; does nothing when not paused. A resume earlier than its
  // pause (or at a time that is not a number) records a pause of length zero.
  void resume(double at);

  // Seconds recorded by `now`: from the start to `now`, or to the start of the pause in progress
  // (while paused `now` is not used), less the finished pauses.
  double recorded(double now) const;

  // The total length of the finished pauses; 0 when there are none. The pause in progress does
  // not count.
  double presentationOffset() const;

  // By how much a timestamp `t` is to be moved back so that the pauses leave no gap: the total
  // length of the finished pauses that ended at or before `t`. Nothing when `t` lies inside a
  // pause and whatever carries it is to be dropped: from the start of a pause (included) to its
  // end (excluded), and anywhere from the start of the pause in progress on.
  std::optional<double> shift(double t) const;

  bool operator==(const PauseClock&) const = default;

 private:
  // A finished pause; lower <= upper.
  struct Range {
    double lower = 0;
    double upper = 0;
    bool operator==(const Range&) const = default;
  };

  double start_;
  std::vector<Range> pauses_;  // in the order in which they ended
  std::optional<double> pausedAt_;
};

}  // namespace orvex
