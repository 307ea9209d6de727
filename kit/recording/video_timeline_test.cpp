/*
 * Tests VideoTimeline by stepping one timeline through tables of timestamps, checking both what
 * accept returns and the effect on last, plus the 0.5 s repeat threshold.
 */
#include "kit/recording/video_timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace orvex {
namespace {

TEST(VideoTimeline, AcceptsOnlyStrictlyIncreasingTimestamps) {
  struct Step {
    double t;
    bool accepted;
    std::optional<double> last;
  };
  // The last step is the next double above 1.1, so any strictly greater value is accepted, with no
  // tolerance.
  const Step steps[] = {
      {std::nan(""), false, std::nullopt},  // a NaN first frame would block every later one
      {1.0, true, 1.0},
      {1.0, false, 1.0},
      {0.9, false, 1.0},
      {std::nan(""), false, 1.0},
      {1.1, true, 1.1},
      {1.1000000000000003, true, 1.1000000000000003},
  };
  VideoTimeline timeline;
  EXPECT_EQ(timeline.last(), std::nullopt);
  for (const auto& step : steps) {
    EXPECT_EQ(timeline.accept(step.t), step.accepted) << step.t;
    EXPECT_EQ(timeline.last(), step.last) << step.t;
  }
}

TEST(VideoTimeline, RepeatsFromHalfASecondAfterTheLastFrame) {
  VideoTimeline timeline;
  EXPECT_FALSE(timeline.needsRepeat(100));
  ASSERT_TRUE(timeline.accept(1.0));
  struct Case {
    double t;
    bool repeat;
  };
  // 1.49 is short of 1.0 + 0.5 while 1.5 counts, since the test is >=; times before the last frame
  // and NaN never ask for a repeat.
  const Case cases[] = {
      {1.0, false}, {1.49, false}, {1.5, true}, {30, true}, {0, false}, {std::nan(""), false},
  };
  for (const auto& c : cases) EXPECT_EQ(timeline.needsRepeat(c.t), c.repeat) << c.t;
  EXPECT_EQ(timeline.last(), 1.0);  // asking changes nothing
}

}  // namespace
}  // namespace orvex
