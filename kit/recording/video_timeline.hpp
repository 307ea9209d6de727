#pragma once

#include <optional>

namespace orvex {

// Watches the timestamps of video frames (seconds as doubles): lets only strictly increasing
// ones through and tells when the last accepted frame is old enough to be repeated. A plain
// value owned by one caller.
class VideoTimeline {
 public:
  // The age in seconds from which the last accepted frame is to be repeated.
  static constexpr double repeatAfter = 0.5;

  // An empty timeline: no frame accepted yet.
  VideoTimeline() = default;

  // The timestamp of the last accepted frame; nothing before the first.
  std::optional<double> last() const { return last_; }

  // Accepts `t` and makes it `last` when no frame was accepted yet or `t` is strictly greater
  // than `last`; returns whether it did. A timestamp that is not a number is never accepted.
  bool accept(double t);

  // True when a frame was accepted and `t` is at least `repeatAfter` seconds after it.
  bool needsRepeat(double t) const;

 private:
  std::optional<double> last_;
};

}  // namespace orvex
