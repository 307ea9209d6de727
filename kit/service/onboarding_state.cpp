/*
 * Picks the onboarding step by testing the flags in the order the steps are shown, and returns at
 * the first one not yet satisfied.
 */
#include "kit/service/onboarding_state.hpp"

namespace orvex {

OnboardingStep onboardingStep(const OnboardingState& state) {
  if (!state.connected)
    return state.seenWelcome ? OnboardingStep::connect : OnboardingStep::welcome;
  if (!state.screenRecordingAllowed || !state.finishedPermissions) {
    return OnboardingStep::permissions;
  }
  // Having been asked about opening at login also skips logs. For example, connected, both
  // permission flags set and askedOpenAtLogin true, but triedShortcut and seenLogs false, gives
  // shortcuts.
  if (!state.askedOpenAtLogin && !state.seenLogs) return OnboardingStep::logs;
  if (!state.triedShortcut) return OnboardingStep::shortcuts;
  return state.askedOpenAtLogin ? OnboardingStep::done : OnboardingStep::openAtLogin;
}

}  // namespace orvex
