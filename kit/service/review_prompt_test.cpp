/*
 * Checks shouldAskForReview at the count threshold of 3 and at the edges of the 120-day interval
 * around a fixed now. It then checks the function across the whole range of platform::Instant,
 * where the gap between the two extreme instants is too large for a signed subtraction of their
 * ticks.
 */
#include "kit/service/review_prompt.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace orvex {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ReviewPromptTest, AsksFromTheThirdTimeAndThenEveryHundredTwentyDays) {
  const platform::Instant now{milliseconds(1'800'000'000'000)};
  struct Case {
    std::int64_t count;
    std::optional<platform::Instant> lastAsked;
    bool ask;
  };
  // 10'368'000 seconds is exactly reviewInterval, so that case asks, while one second or one
  // millisecond less does not. A lastAsked equal to now, or later than it, never asks.
  const std::vector<Case> cases = {
      {2, std::nullopt, false},
      {2, now - seconds(100'000'000), false},
      {std::numeric_limits<std::int64_t>::min(), std::nullopt, false},
      {3, std::nullopt, true},
      {3, now - seconds(10'368'000), true},
      {3, now - seconds(10'367'999), false},
      {3, now - seconds(10'368'000) + milliseconds(1), false},
      {3, now - seconds(20'000'000), true},
      {1000, now, false},
      {3, now + seconds(10'368'000), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shouldAskForReview(c.count, c.lastAsked, now), c.ask)
        << c.count << " " << (c.lastAsked ? (now - *c.lastAsked).count() : -1);
  }
}

TEST(ReviewPromptTest, HoldsAcrossTheWholeRangeOfInstants) {
  using platform::Instant;
  const Instant earliest = Instant::min();
  const Instant latest = Instant::max();
  const Instant epoch{};
  // Held in milliseconds because the cases step one millisecond around the interval's edges.
  const milliseconds interval = reviewInterval;
  struct Case {
    std::optional<Instant> lastAsked;
    Instant now;
    bool ask;
  };
  // earliest to latest spans nearly the whole tick range; the pair is ordered, so the unsigned
  // difference of ticks is exact and the answer is true.
  const std::vector<Case> cases = {
      {earliest, epoch, true},
      {earliest, latest, true},
      {earliest + milliseconds(1), latest, true},
      {earliest, earliest + interval, true},
      {earliest, earliest + interval - milliseconds(1), false},
      {latest - interval, latest, true},
      {latest - interval + milliseconds(1), latest, false},
      {earliest, earliest, false},
      {latest, latest, false},
      {latest, earliest, false},
      {latest, epoch, false},
      {epoch, earliest, false},
      {std::nullopt, earliest, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shouldAskForReview(3, c.lastAsked, c.now), c.ask)
        << (c.lastAsked ? c.lastAsked->time_since_epoch().count() : 0) << " → "
        << c.now.time_since_epoch().count();
  }
  EXPECT_FALSE(shouldAskForReview(2, earliest, latest));
}

}  // namespace
}  // namespace orvex
