/*
 * Decides when account details are stale and which screen-recording permission action to show.
 */
#include "kit/service/account_status.hpp"

namespace orvex {

bool accountIsStale(const std::optional<platform::Instant>& lastRefresh, platform::Instant now) {
  // Strictly greater: exactly 60 s stays fresh, and a refresh after `now` gives a negative gap,
  // which is fresh.
  return !lastRefresh || now - *lastRefresh > staleInterval;
}

ScreenRecordingAction screenRecordingAction(bool askedBefore) {
  return askedBefore ? ScreenRecordingAction::openSystemSettings
                     : ScreenRecordingAction::showPrompt;
}

}  // namespace orvex
