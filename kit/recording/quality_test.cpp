/*
 * Tests the Quality presets: raw-value round trips and exact matching, and outputSize on worked
 * sizes and on a coarse grid of sources checked against every cap. It also checks videoBitrate
 * from ordinary rates up to infinite, NaN and overflowing inputs.
 */
#include "kit/recording/quality.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace orvex {

// Declared in namespace orvex so that GoogleTest finds it by argument-dependent lookup and prints
// Size values in failure messages.
void PrintTo(const Size& size, std::ostream* out) { *out << size.width << "x" << size.height; }

namespace {

TEST(Quality, RawValuesRoundTripAndMatchExactly) {
  EXPECT_EQ(allQualities, (std::array{Quality::native, Quality::p1080, Quality::p720}));
  for (Quality quality : allQualities) {
    EXPECT_EQ(qualityFromRawValue(rawValue(quality)), quality);
  }
  EXPECT_EQ(rawValue(Quality::native), "native");
  EXPECT_EQ(rawValue(Quality::p1080), "p1080");
  EXPECT_EQ(rawValue(Quality::p720), "p720");
  // A different letter case, digits alone, a trailing space, empty text and an unknown preset all
  // fail, because matching is exact.
  for (const char* text : {"P720", "720", "p720 ", "Native", "", "p480"}) {
    EXPECT_EQ(qualityFromRawValue(text), std::nullopt) << text;
  }
}

TEST(Quality, OutputSizeScalesToEvenSidesWithinTheCaps) {
  struct Case {
    Size source;
    Quality quality;
    Size expected;
  };
  // Worked examples: at p1080, 2880x1800 scales by 1080/1800 = 0.6 to 1728x1080. 5120x2880 scales
  // by 4096/5120 = 0.8 to 4096x2304, which is exactly the area cap. For 4000x4000, sqrt(9437184 /
  // 16000000) = 0.768 gives 3072. With a NaN width, max(2, NaN) yields 2.
  const Case cases[] = {
      {{3840, 2160}, Quality::native, {3840, 2160}},
      {{5120, 2880}, Quality::native, {4096, 2304}},  // side and area caps at once
      {{2880, 1800}, Quality::p1080, {1728, 1080}},
      {{2880, 1800}, Quality::p720, {1152, 720}},
      {{1366, 768}, Quality::p720, {1280, 720}},
      {{1920, 1080}, Quality::p1080, {1920, 1080}},  // a preset never enlarges
      {{1280, 720}, Quality::p1080, {1280, 720}},
      {{1133, 824}, Quality::p720, {988, 720}},       // 989.99... in binary, not 990
      {{1001, 1001}, Quality::native, {1000, 1000}},  // odd sides round down to even
      {{1, 1}, Quality::native, {2, 2}},
      {{0, 0}, Quality::p720, {2, 2}},
      {{8192, 100}, Quality::native, {4096, 50}},     // only the side cap
      {{4000, 4000}, Quality::native, {3072, 3072}},  // only the area cap: sqrt(9437184) = 3072
      {{100000, 2}, Quality::native, {4096, 2}},      // a side never drops below 2
      {{std::nan(""), 1080}, Quality::native, {2, 1080}},
  };
  for (const auto& c : cases) {
    const Size out = outputSize(c.source, c.quality);
    EXPECT_EQ(out, c.expected) << c.source.width << "x" << c.source.height << " at "
                               << rawValue(c.quality) << " gave " << out.width << "x" << out.height;
  }
}

TEST(Quality, OutputSizeIsAlwaysEvenAndWithinTheCaps) {
  for (Quality quality : allQualities) {
    // Steps of 997 and 571 give a grid of 10 widths by 11 heights per preset, running from 1x1 to
    // beyond the 4096 side cap.
    for (double w = 1; w <= 9000; w += 997) {
      for (double h = 1; h <= 6000; h += 571) {
        const Size out = outputSize({w, h}, quality);
        const std::string where = std::to_string(w) + "x" + std::to_string(h);
        EXPECT_EQ(std::fmod(out.width, 2), 0) << where;
        EXPECT_EQ(std::fmod(out.height, 2), 0) << where;
        EXPECT_LE(out.width, 4096) << where;
        EXPECT_LE(out.height, 4096) << where;
        EXPECT_LE(out.width * out.height, 9437184) << where;
        // Confirms that no preset enlarges; the bound is max(2, h) because sources below 2 count
        // as 2.
        EXPECT_LE(out.height, std::max(2.0, h)) << where;
      }
    }
  }
}

TEST(Quality, VideoBitrateIsATenthOfABitPerPixelUpToTheCap) {
  struct Case {
    Size size;
    std::int64_t fps;
    std::int64_t expected;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Worked examples: 1280 × 720 × 30 × 0.1 = 2,764,800, and 1000 × 1000 × 30 × 0.1 is exactly
  // 3,000,000. For -inf the product stays -inf, which passes the cap test and lands on the lower
  // bound. 1e300 × 1e300 overflows to +inf, which gives the cap.
  const Case cases[] = {
      {{1280, 720}, 30, 2'764'800},
      {{1920, 1080}, 30, maxVideoBitrate},
      {{1280, 720}, 60, maxVideoBitrate},
      {{1000, 1000}, 30, maxVideoBitrate},  // exactly the cap
      {{3, 3}, 1, 0},                       // 0.9 truncates toward zero
      {{0, 0}, 30, 0},
      {{inf, 1080}, 30, maxVideoBitrate},
      {{std::nan(""), 1080}, 30, maxVideoBitrate},
      {{-inf, 1080}, 30, std::numeric_limits<std::int64_t>::min()},
      {{1e300, 1e300}, std::numeric_limits<std::int64_t>::max(), maxVideoBitrate},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(videoBitrate(c.size, c.fps), c.expected)
        << c.size.width << "x" << c.size.height << " at " << c.fps;
  }
}

}  // namespace
}  // namespace orvex
