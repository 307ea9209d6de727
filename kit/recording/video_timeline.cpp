#include "kit/recording/video_timeline.hpp"

#include <cmath>

namespace orvex {

bool VideoTimeline::accept(double t) {
  // A NaN taken as the first `last` would compare false against every later frame and stop the
  // video for good, so it is refused like any other timestamp that is not later.
  if (std::isnan(t) || (last_ && !(t > *last_))) return false;
  last_ = t;
  return true;
}

bool VideoTimeline::needsRepeat(double t) const { return last_ && t - *last_ >= repeatAfter; }

}  // namespace orvex
