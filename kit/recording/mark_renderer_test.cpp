#include "kit/recording/mark_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kit/recording/mark_text.hpp"

namespace orvex {
namespace {

constexpr PremultipliedPixel kWhite{255, 255, 255, 255};
constexpr PremultipliedPixel kBlack{0, 0, 0, 255};
constexpr PremultipliedPixel kRed{229, 72, 77, 255};

MarkRect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

PixelImage filled(std::int64_t w, std::int64_t h, PremultipliedPixel p) {
  PixelImage image = *PixelImage::make(w, h);
  image.fill(p);
  return image;
}

// Each pixel's red byte is its column and its green byte its row, so a result tells where its
// pixels came from.
PixelImage coordinates(std::int64_t w, std::int64_t h) {
  PixelImage image = *PixelImage::make(w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      image.setPixel(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 0, 255});
    }
  }
  return image;
}

TEST(PixelateTest, BlocksAreAlignedToTheClippedRectangle) {
  struct Case {
    const char* name;
    MarkRect rect;
    std::int64_t block;
    std::int64_t column;  // a column to probe on row `row`
    std::int64_t row;
    std::uint8_t expectedRed;  // the mean of the block's columns (red = column)
  };
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"first block", rect(5, 5, 30, 30), 12, 5, 5, 11},         // mean of 5...16 is 10.5
      {"second block", rect(5, 5, 30, 30), 12, 17, 6, 23},       // mean of 17...28 is 22.5
      {"narrow last block", rect(5, 5, 30, 30), 12, 34, 5, 32},  // mean of 29...34 is 31.5
      {"left of the rect", rect(5, 5, 30, 30), 12, 4, 5, 4},
      {"right of the rect", rect(5, 5, 30, 30), 12, 35, 5, 35},
      {"half pixels widen", rect(0.5, 0.5, 10, 10), 12, 10, 10, 5},  // columns 0...10
      {"half pixels widen, outside", rect(0.5, 0.5, 10, 10), 12, 11, 0, 11},
      {"wholly outside", rect(200, 0, 10, 10), 12, 60, 0, 60},
      {"negative size", rect(10, 10, -10, -10), 12, 9, 9, 5},            // columns 0...9
      {"huge rect", rect(-1e300, -1e300, 1e301, 1e301), 100, 0, 0, 32},  // mean of 0...63 is 31.5
      {"NaN origin", rect(kNaN, 0, 10, 10), 12, 5, 5, 5},
      {"block of zero", rect(0, 0, 10, 10), 0, 5, 5, 5},
      {"negative block", rect(0, 0, 10, 10), -3, 5, 5, 5},
  };
  for (const auto& c : cases) {
    PixelImage image = coordinates(64, 64);
    pixelate(image.data(), image.width(), image.height(), image.bytesPerRow(), c.rect, c.block);
    EXPECT_EQ(image.pixel(c.column, c.row).red, c.expectedRed) << c.name;
  }
}

TEST(PixelateTest, MeansRoundHalvesUpOnEveryByte) {
  struct Case {
    PremultipliedPixel a, b, expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 0, 0, 1}},
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {{10, 20, 30, 40}, {13, 23, 33, 43}, {12, 22, 32, 42}},
      {{255, 255, 255, 255}, {254, 254, 254, 254}, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    PixelImage image = *PixelImage::make(2, 1);
    image.setPixel(0, 0, c.a);
    image.setPixel(1, 0, c.b);
    pixelate(image.data(), 2, 1, image.bytesPerRow(), rect(0, 0, 2, 1), 12);
    EXPECT_EQ(image.pixel(0, 0), c.expected);
    EXPECT_EQ(image.pixel(1, 0), c.expected);
  }
}

TEST(RenderTest, NoMarksGivesACopy) {
  PixelImage image = coordinates(37, 21);
  EXPECT_EQ(render(image, {}), image);
}

TEST(RenderTest, BoxIsStrokedOnItsEdges) {
  auto out = render(filled(100, 100, kWhite), {Mark::Box{rect(20, 20, 40, 40), MarkColor::red, 4}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixel(20, 40), kRed);  // on the left edge
  EXPECT_EQ(out->pixel(40, 59), kRed);  // on the bottom edge (y 58...62)
  EXPECT_EQ(out->pixel(40, 40), kWhite);
  EXPECT_EQ(out->pixel(16, 40), kWhite);
  EXPECT_EQ(out->pixel(24, 40), kWhite);
}

TEST(RenderTest, BlurAveragesWhatIsDrawnBeforeIt) {
  // Left half black, right half white: a block across the border turns grey.
  PixelImage image = filled(48, 24, kWhite);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 18; ++x) image.setPixel(x, y, kBlack);
  }
  auto out = render(image, {Mark::Blur{rect(12, 0, 12, 12)}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixel(12, 0), (PremultipliedPixel{128, 128, 128, 255}));  // 6 of 12 columns
  EXPECT_EQ(out->pixel(23, 11), out->pixel(12, 0));
  EXPECT_EQ(out->pixel(11, 0), kBlack);
  EXPECT_EQ(out->pixel(12, 12), kBlack);

  // Blur then box: a sharp box over pixelated ground; box then blur: the box is pixelated.
  const Mark box = Mark::Box{rect(10, 10, 20, 20), MarkColor::red, 4};
  const Mark blur = Mark::Blur{rect(0, 0, 48, 24)};
  auto sharp = render(image, {blur, box});
  auto blurred = render(image, {box, blur});
  ASSERT_TRUE(sharp && blurred);
  EXPECT_EQ(sharp->pixel(10, 20), kRed);
  EXPECT_NE(blurred->pixel(10, 20), kRed);
  EXPECT_NE(blurred->pixel(10, 20), image.pixel(10, 20));
  EXPECT_EQ(blurred->pixel(10, 20), blurred->pixel(0, 12));  // same block
}

TEST(RenderTest, OnlyTheLastCropCountsAndCutsLast) {
  PixelImage image = coordinates(100, 100);
  auto out = render(image, {Mark::Crop{rect(0, 0, 50, 50)}, Mark::Crop{rect(10.5, 10.5, 20, 20)}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width(), 21);
  EXPECT_EQ(out->height(), 21);
  EXPECT_EQ(out->pixel(0, 0), image.pixel(10, 10));
  EXPECT_EQ(out->pixel(20, 20), image.pixel(30, 30));

  // A crop first in the list still applies after the box is drawn, and cuts part of it away.
  auto cut = render(filled(100, 100, kWhite), {Mark::Crop{rect(50, 0, 50, 100)},
                                               Mark::Box{rect(40, 40, 20, 20), MarkColor::red, 4}});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width(), 50);
  EXPECT_EQ(cut->pixel(10, 50), kRed);  // right edge of the box at x 60
  EXPECT_EQ(cut->pixel(0, 50), kWhite);

  // A crop clipped to the image; one wholly outside (or not a number) gives nothing.
  auto clipped = render(image, {Mark::Crop{rect(90, -10, 50, 20)}});
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->width(), 10);
  EXPECT_EQ(clipped->height(), 10);
  EXPECT_EQ(render(image, {Mark::Crop{rect(100, 0, 10, 10)}}), std::nullopt);
  EXPECT_EQ(render(image, {Mark::Crop{rect(std::nan(""), 0, 10, 10)}}), std::nullopt);
}

TEST(RenderTest, ArrowHeadGrowsWithWidth) {
  // An arrow along y = 50 to the tip (90, 50): the head is 12 long for width 2 and 40 for 10.
  const PixelImage white = filled(100, 100, kWhite);
  auto thin = render(white, {Mark::Arrow{{10, 50}, {90, 50}, MarkColor::red, 2}});
  auto thick = render(white, {Mark::Arrow{{10, 50}, {90, 50}, MarkColor::red, 10}});
  ASSERT_TRUE(thin && thick);
  EXPECT_EQ(thin->pixel(50, 50), kRed);     // shaft
  EXPECT_NE(thin->pixel(81, 53), kWhite);   // inside the head
  EXPECT_EQ(thin->pixel(77, 53), kWhite);   // before the head begins at x 79.2
  EXPECT_EQ(thin->pixel(89, 53), kWhite);   // beside the tip
  EXPECT_EQ(thick->pixel(60, 62), kRed);    // inside the head
  EXPECT_EQ(thick->pixel(50, 62), kWhite);  // before the head begins at x 54
}

TEST(RenderTest, PenStrokesThroughItsPoints) {
  const PixelImage white = filled(60, 60, kWhite);
  auto out = render(white, {Mark::Pen{{{10, 10}, {50, 10}, {50, 50}}, MarkColor::blue, 4},
                            Mark::Pen{{{30, 30}}, MarkColor::red, 10}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixel(30, 10), (PremultipliedPixel{47, 123, 255, 255}));
  EXPECT_EQ(out->pixel(50, 30), (PremultipliedPixel{47, 123, 255, 255}));
  EXPECT_EQ(out->pixel(30, 30), kWhite);  // a one-point stroke draws nothing
}

TEST(RenderTest, TextLiesWithinItsBoundsAndOutlineIsOptional) {
  const PixelImage black = filled(300, 100, kBlack);
  Mark::Text text{"Bug #12", {20, 20}, MarkColor::yellow, 30, std::nullopt, false};
  auto fillOnly = render(black, {text});
  text.outline = std::nullopt;
  auto outlined = render(black, {text});
  ASSERT_TRUE(fillOnly && outlined);

  const MarkRect bounds = textBounds(text.text, text.at, text.size, MarkFont::sans);
  int inked = 0, whiteish = 0, outside = 0;
  for (std::int64_t y = 0; y < 100; ++y) {
    for (std::int64_t x = 0; x < 300; ++x) {
      PremultipliedPixel p = fillOnly->pixel(x, y);
      if (p != kBlack) {
        ++inked;
        if (!bounds.contains({x + 0.5, y + 0.5})) ++outside;
      }
      PremultipliedPixel q = outlined->pixel(x, y);
      if (q.red > 200 && q.green > 200 && q.blue > 200) ++whiteish;
    }
  }
  EXPECT_GT(inked, 100);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(whiteish, 100);  // the white halo of the outline pass
  for (std::int64_t y = 0; y < 100; ++y) {
    for (std::int64_t x = 0; x < 300; ++x) {
      PremultipliedPixel p = fillOnly->pixel(x, y);
      ASSERT_FALSE(p.red > 200 && p.green > 200 && p.blue > 200) << x << "," << y;
    }
  }
}

TEST(RenderTest, AMarkTheDrawingLibraryRefusesLeavesLaterMarksIntact) {
  const double nan = std::nan("");
  auto out = render(filled(100, 100, kWhite),
                    {Mark::Box{rect(20, 20, 40, 40), MarkColor::blue, nan},
                     Mark::Arrow{{nan, 0}, {50, 50}, MarkColor::blue, 4},
                     Mark::Text{"x", {nan, 0}, MarkColor::blue, nan, std::nullopt, std::nullopt},
                     Mark::Box{rect(20, 20, 40, 40), MarkColor::red, 4}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixel(20, 40), kRed);
}

}  // namespace
}  // namespace orvex
