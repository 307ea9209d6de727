/*
 * Maps recorded seconds to a LimitState; reached is tested first, so it wins over warning.
 */
#include "kit/recording/recording_limit.hpp"

namespace orvex {

LimitState RecordingLimit::state(double recorded) {
  if (recorded >= maxSeconds) return LimitState::reached;
  if (recorded >= warnAtSeconds) return LimitState::warning;
  return LimitState::fine;
}

}  // namespace orvex
