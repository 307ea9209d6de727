/*
 * Tests PauseClock against timelines worked by hand: one finished pause, several pauses with the
 * last still open, calls that do not fit the state, and a resume earlier than its pause. Each case
 * table probes shift just before, at and just after every pause boundary.
 */
#include "kit/recording/pause_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace orvex {
namespace {

TEST(PauseClock, LeavesOneFinishedPauseOut) {
  PauseClock clock(10);
  clock.pause(20);
  EXPECT_TRUE(clock.isPaused());
  clock.resume(25);
  EXPECT_FALSE(clock.isPaused());

  // Starting at 10 and measured at 30, 20 seconds have passed; less the 5-second pause, that
  // leaves 15.
  EXPECT_EQ(clock.recorded(30), 15);
  EXPECT_EQ(clock.presentationOffset(), 5);
  struct Case {
    double t;
    std::optional<double> shift;
  };
  // 20 is the first dropped instant and 25 the first kept one, because a pause covers [lower,
  // upper).
  const Case cases[] = {
      {5, 0}, {19, 0}, {20, std::nullopt}, {24.9, std::nullopt}, {25, 5}, {1000, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(clock.shift(c.t), c.shift) << c.t;
}

TEST(PauseClock, ShiftAtTheEdgesOfEveryPause) {
  PauseClock clock(0);
  clock.pause(10);
  clock.resume(12);
  clock.pause(20);
  clock.resume(25);
  clock.pause(30);  // still in progress
  struct Case {
    double t;
    std::optional<double> shift;
  };
  // The open pause from 30 drops every later time. -5 lies before all pauses and so shifts by 0.
  // The finished pauses total 2 + 5 = 7.
  const Case cases[] = {
      {9.99, 0},  {10, std::nullopt}, {11.99, std::nullopt}, {12, 2},
      {19.99, 2}, {20, std::nullopt}, {24.99, std::nullopt}, {25, 7},
      {29.99, 7}, {30, std::nullopt}, {1e9, std::nullopt},   {-5, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(clock.shift(c.t), c.shift) << c.t;
  // Recorded time stands still at the open pause, whatever `now` says.
  EXPECT_EQ(clock.recorded(31), 23);
  // 30, the start of the open pause, less the 7 finished seconds gives 23.
  EXPECT_EQ(clock.recorded(500), 23);
  EXPECT_EQ(clock.presentationOffset(), 7);
}

TEST(PauseClock, IgnoresCallsThatDoNotFitTheState) {
  PauseClock clock(10);
  const PauseClock fresh = clock;
  clock.resume(15);
  EXPECT_EQ(clock, fresh);

  clock.pause(20);
  const PauseClock pausedAt20 = clock;
  clock.pause(22);
  EXPECT_EQ(clock, pausedAt20);
  // The ignored pause(22) leaves the pause at 20, so the result is 20 - 10 = 10 and 100 is never
  // used.
  EXPECT_EQ(clock.recorded(100), 10);
  EXPECT_EQ(clock.shift(19), 0);
  EXPECT_EQ(clock.shift(20), std::nullopt);
  EXPECT_EQ(clock.presentationOffset(), 0);
}

TEST(PauseClock, ResumeBeforeItsPauseRecordsAnEmptyPause) {
  // NaN is not greater than 20, so resume clamps the end to the pause start, just as it does for
  // 5.
  for (double resumeAt : {5.0, std::nan("")}) {
    PauseClock clock(10);
    clock.pause(20);
    clock.resume(resumeAt);
    EXPECT_FALSE(clock.isPaused()) << resumeAt;
    EXPECT_EQ(clock.presentationOffset(), 0) << resumeAt;
    EXPECT_EQ(clock.shift(20), 0) << resumeAt;
    EXPECT_EQ(clock.recorded(30), 20) << resumeAt;

    PauseClock expected(10);
    expected.pause(20);
    expected.resume(20);
    // Field-wise equality shows that the zero-length pause [20, 20] is still stored.
    EXPECT_EQ(clock, expected) << resumeAt;
  }
}

}  // namespace
}  // namespace orvex
