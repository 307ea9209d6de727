/*
 * Checks the staleness boundary and the permission action choice with fixed inputs.
 */
#include "kit/service/account_status.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

using std::chrono::milliseconds;

TEST(AccountStatusTest, AccountIsStaleOnlyAfterSixtySeconds) {
  // A fixed instant keeps the test independent of the clock.
  const platform::Instant now{milliseconds(1'700'000'000'000)};
  EXPECT_TRUE(accountIsStale(std::nullopt, now));
  EXPECT_FALSE(accountIsStale(now, now));
  // 60 000 ms is still fresh and 60 001 ms is stale, which pins the strict comparison.
  EXPECT_FALSE(accountIsStale(now - milliseconds(60'000), now));
  EXPECT_TRUE(accountIsStale(now - milliseconds(60'001), now));
  // A refresh an hour in the future counts as fresh.
  EXPECT_FALSE(accountIsStale(now + milliseconds(3'600'000), now));
}

TEST(AccountStatusTest, ScreenRecordingPromptsOnlyTheFirstTime) {
  EXPECT_EQ(screenRecordingAction(false), ScreenRecordingAction::showPrompt);
  EXPECT_EQ(screenRecordingAction(true), ScreenRecordingAction::openSystemSettings);
}

}  // namespace
}  // namespace orvex
