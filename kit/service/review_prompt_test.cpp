#include "kit/service/review_prompt.hpp"

#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace orvex
