#pragma once

namespace orvex {

// What the user has done of the onboarding; the application keeps and changes these flags.
struct OnboardingState {
  bool connected = false;
  bool screenRecordingAllowed = false;
  bool finishedPermissions = false;
  bool triedShortcut = false;
  bool askedOpenAtLogin = false;
  bool seenWelcome = false;
  bool seenLogs = false;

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
