#pragma once

namespace orvex {

// What the user has done of the onboarding; the application keeps and changes these flags.
struct OnboardingState {
  bool connected;
  bool screenRecordingAllowed;
  bool finishedPermissions;
  bool triedShortcut;
  bool askedOpenAtLogin;
  bool seenWelcome;
  bool seenLogs;

  bool operator==(const OnboardingState&) const = default;
};

// The onboarding steps in the order they are shown; `done` ends the onboarding.
enum class OnboardingStep { welcome, connect, permissions, logs, shortcuts, openAtLogin, done };

// The step to show for `state`, the first of: welcome or connect until connected (connect once
// the welcome was seen); permissions until both permission flags are set; logs until the user
// saw them or was asked about opening at login; shortcuts until tried; open-at-login until asked;
// then done.
OnboardingStep onboardingStep(const OnboardingState& state);

}  // namespace orvex
