/*
 * Table test of onboardingStep. Each case gives all seven flags by position, in declaration order,
 * together with the expected step, and a failure reports the case's index.
 */
#include "kit/service/onboarding_state.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using Step = OnboardingStep;

// An earlier unmet step always wins. Without connection, the result is welcome or connect even
// with every other flag set. Either permission flag alone still gives permissions. Asked-at-login
// alone passes logs, and seenLogs alone does too. Once the shortcut is tried and open-at-login is
// asked, seenWelcome and seenLogs no longer matter.
TEST(OnboardingStateTest, ShowsTheFirstStepNotDone) {
  struct Case {
    OnboardingState state;
    Step step;
  };
  // Fields: connected, screenRecordingAllowed, finishedPermissions, triedShortcut,
  // askedOpenAtLogin, seenWelcome, seenLogs.
  const std::vector<Case> cases = {
      {{false, false, false, false, false, false, false}, Step::welcome},
      {{false, false, false, false, false, true, false}, Step::connect},
      {{false, true, true, true, true, false, true}, Step::welcome},
      {{false, true, true, true, true, true, true}, Step::connect},
      {{true, false, false, false, false, false, false}, Step::permissions},
      {{true, true, false, false, false, false, false}, Step::permissions},
      {{true, false, true, false, false, false, false}, Step::permissions},
      {{true, true, true, false, false, false, false}, Step::logs},
      {{true, true, true, true, false, true, false}, Step::logs},
      {{true, true, true, false, true, false, false}, Step::shortcuts},
      {{true, true, true, false, false, false, true}, Step::shortcuts},
      {{true, true, true, true, false, false, true}, Step::openAtLogin},
      {{true, true, true, true, true, true, true}, Step::done},
      {{true, true, true, true, true, false, false}, Step::done},
      {{true, true, true, true, true, true, false}, Step::done},
      {{true, true, true, true, true, false, true}, Step::done},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(onboardingStep(cases[i].state), cases[i].step) << "case " << i;
  }
}

}  // namespace
}  // namespace orvex
