/*
 * Tests how encodeForUpload chooses between PNG and the JPEG ladder. The tests use seeded noise
 * images whose encoded sizes fall strictly with scale, and check each result by decoding it back
 * from a temporary file.
 */
#include "kit/recording/encoded_image.hpp"

#include <gtest/gtest.h>

#include <random>

#include "kit/recording/image_codec.hpp"
#include "platform/files.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

// Random opaque pixels: incompressible, so PNG is far larger than JPEG and sizes fall with
// every scale of the ladder.
PixelImage noise(std::int64_t w, std::int64_t h) {
  PixelImage image = *PixelImage::make(w, h);
  // A fixed seed makes the pixels, and so every encoded size, the same on each run.
  std::mt19937 random(7);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      auto v = random();
      image.setPixel(x, y,
                     {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16), 255});
    }
  }
  return image;
}

// Decodes bytes through a file, the way the kit reads images.
std::optional<PixelImage> decodeBack(const Bytes& bytes) {
  testing::TempDir dir;
  platform::writeFileAtomically(dir / "image", bytes);
  return loadImage(dir / "image");
}

std::size_t jpegSize(const PixelImage& image, double scale) {
  // At scale 1 the original is encoded as is, the same as encodeForUpload's first attempt, so the
  // sizes match the ones it sees.
  auto source = scale == 1.0 ? std::optional<PixelImage>(image) : scaledImage(image, scale);
  return encode(*source, ImageType::jpeg, imageJPEGQuality)->size();
}

TEST(EncodedImageTest, FileExtensionFollowsContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/gif", "jpg"}, {"", "jpg"}};
  for (auto [type, extension] : cases) {
    EXPECT_EQ((EncodedImage{{}, type}.fileExtension()), extension);
  }
}

TEST(EncodedImageTest, PNGWhenItFits) {
  PixelImage image = noise(60, 40);
  Bytes png = *encode(image, ImageType::png, 1.0);
  // A budget of exactly the PNG's size fits, because the comparison is <=.
  auto result = encodeForUpload(image, static_cast<std::int64_t>(png.size()));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->contentType, "image/png");
  EXPECT_EQ(result->data, png);
  EXPECT_EQ(decodeBack(result->data), image);  // lossless
}

TEST(EncodedImageTest, JPEGLadderStopsAtTheFirstScaleThatFits) {
  const PixelImage image = noise(200, 120);
  const double scales[] = {1.0, 0.8, 0.64, 0.512, 0.4096, 0.32768};
  std::vector<std::size_t> sizes;
  for (double s : scales) sizes.push_back(jpegSize(image, s));
  // These check the data's own assumptions first, so a later failure points at the ladder logic
  // and not at the image.
  ASSERT_LT(sizes[0], encode(image, ImageType::png, 1)->size());
  for (std::size_t i = 1; i < sizes.size(); ++i) ASSERT_LT(sizes[i], sizes[i - 1]);

  struct Case {
    std::int64_t maxBytes;
    std::int64_t width, height;  // of the decoded result
  };
  // The budgets fall on the ladder's steps. At sizes[0] the first JPEG fits while the larger PNG
  // does not. At exactly sizes[2] the 0.8 step misses and 0.64 fits. At sizes[3]+1 the ladder
  // stops at 0.512, turning 200×120 into 102×61. Below sizes[5] nothing fits, and the sixth
  // (65.5×39.3, rounded to 66×39) is returned.
  const Case cases[] = {
      {static_cast<std::int64_t>(sizes[0]), 200, 120},
      {static_cast<std::int64_t>(sizes[2]), 128, 77},  // 0.64: 76.8 rounds to 77
      {static_cast<std::int64_t>(sizes[3]) + 1, 102, 61},
      // Nothing fits: the sixth JPEG is returned although it is over budget.
      {static_cast<std::int64_t>(sizes[5]) - 1, 66, 39},
      {0, 66, 39},
  };
  for (const auto& c : cases) {
    auto result = encodeForUpload(image, c.maxBytes);
    ASSERT_TRUE(result) << c.maxBytes;
    EXPECT_EQ(result->contentType, "image/jpeg");
    auto decoded = decodeBack(result->data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), c.width) << c.maxBytes;
    EXPECT_EQ(decoded->height(), c.height) << c.maxBytes;
  }
}

TEST(EncodedImageTest, OnePixelIsNeverScaledAway) {
  // With a budget of 0 nothing fits, so every scale is tried; the result must still decode as 1×1.
  auto result = encodeForUpload(noise(1, 1), 0);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->contentType, "image/jpeg");
  auto decoded = decodeBack(result->data);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 1);
  EXPECT_EQ(decoded->height(), 1);
}

}  // namespace
}  // namespace orvex
