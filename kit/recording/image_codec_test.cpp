/*
 * Tests the image codec through real files in a temporary directory: images built in memory are
 * encoded, written with platform::writeFileAtomically and read back with loadImage, or turned into
 * thumbnails with makeThumbnail. Helpers forge bad input by cutting files short and by patching
 * the size in a JPEG frame header or a PNG header chunk, so a few hundred bytes can claim a huge
 * image. One test runs the loader under a memory budget and compares the process's peak address
 * space before and after the call, to check that a lying header is refused before its pixels are
 * allocated.
 */
#include "kit/recording/image_codec.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "OrvexCore/gzip.hpp"
#include "platform/files.hpp"
#include "testing/memory_cap.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

// Red rises with x and green with y by integer division (w = 64, x = 63 gives 16065 / 64 = 251);
// alpha is always 255, so PNG takes its opaque RGB path.
PixelImage gradient(std::int64_t w, std::int64_t h) {
  PixelImage image = *PixelImage::make(w, h);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      image.setPixel(x, y,
                     {static_cast<std::uint8_t>(x * 255 / w),
                      static_cast<std::uint8_t>(y * 255 / h), 128, 255});
    }
  }
  return image;
}

// Largest absolute channel difference over a's pixels; b must be at least as large, which callers
// assert before comparing.
int maxDifference(const PixelImage& a, const PixelImage& b) {
  int worst = 0;
  for (std::int64_t y = 0; y < a.height(); ++y) {
    for (std::int64_t x = 0; x < a.width(); ++x) {
      PremultipliedPixel p = a.pixel(x, y), q = b.pixel(x, y);
      worst = std::max({worst, std::abs(p.red - q.red), std::abs(p.green - q.green),
                        std::abs(p.blue - q.blue), std::abs(p.alpha - q.alpha)});
    }
  }
  return worst;
}

TEST(ImageCodecTest, EncodingsDecodeBack) {
  testing::TempDir dir;
  PixelImage opaque = gradient(64, 48);
  PixelImage translucent = opaque;
  translucent.setPixel(0, 0, {0, 0, 0, 0});
  translucent.setPixel(1, 0, {64, 32, 16, 128});
  struct Case {
    const char* name;
    const PixelImage& image;
    ImageType type;
    int tolerance;
  };
  // Tolerance 1 for translucent PNG allows for rounding when colour is divided by alpha and
  // multiplied back; JPEG at quality 0.85 is lossy.
  const Case cases[] = {
      {"opaque.png", opaque, ImageType::png, 0},
      {"translucent.png", translucent, ImageType::png, 1},  // un-premultiplied and back
      {"opaque.jpg", opaque, ImageType::jpeg, 12},
  };
  for (const auto& c : cases) {
    auto bytes = encode(c.image, c.type, 0.85);
    ASSERT_TRUE(bytes) << c.name;
    platform::writeFileAtomically(dir / c.name, *bytes);
    auto back = loadImage(dir / c.name);
    ASSERT_TRUE(back) << c.name;
    ASSERT_EQ(back->width(), 64);
    ASSERT_EQ(back->height(), 48);
    EXPECT_LE(maxDifference(*back, c.image), c.tolerance) << c.name;
  }
  // JPEG quality changes the size; out-of-range and NaN qualities still encode.
  EXPECT_LT(encode(opaque, ImageType::jpeg, 0.1)->size(),
            encode(opaque, ImageType::jpeg, 1)->size());
  // NaN counts as quality 0 and 7 as 700, and both are kept within 1...100 before encoding.
  EXPECT_TRUE(encode(opaque, ImageType::jpeg, std::nan("")));
  EXPECT_TRUE(encode(opaque, ImageType::jpeg, 7));
}

// `jpeg` with the size in its frame header replaced: the pixel data stays that of the original.
Bytes withJPEGSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
  // Scans from after the SOI marker for the baseline frame header FF C0, whose length and
  // precision bytes come before height and width, big-endian, at offsets 5...8; at + 9 < size
  // keeps those bytes in the buffer. Only the first match is patched.
  for (std::size_t at = 2; at + 9 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0) {
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// `png` with the size in its header chunk replaced and the chunk's CRC made right again.
Bytes withPNGSize(Bytes png, std::uint32_t width, std::uint32_t height) {
  // The IHDR chunk follows the 8-byte signature, its length and its type: width at 16, height at
  // 20, each written most significant byte first.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  // The CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and is stored at 29;
  // recomputing it lets the decoder get as far as the size check.
  const std::uint32_t crc = Gzip::crc32(std::span(png).subspan(12, 17));
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return png;
}

Bytes cut(const Bytes& bytes, std::size_t keep) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
}

TEST(ImageCodecTest, BadFilesGiveNoImage) {
  testing::TempDir dir;
  Bytes png = *encode(gradient(64, 48), ImageType::png, 1);
  Bytes jpeg = *encode(gradient(64, 48), ImageType::jpeg, 0.85);
  Bytes tinyJPEG = *encode(gradient(8, 8), ImageType::jpeg, 0.85);
  // Every case must yield nothing: no known type, a file cut short, a frame header that runs past
  // the end, or a size that a few hundred bytes cannot describe.
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"text", toBytes("not an image")},
      {"cut.png", cut(png, png.size() / 2)},
      {"header.jpg", cut(jpeg, 20)},
      {"garbage.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF, 0xFF, 0xFF, 0xFF}},
      // The decoder only warns about a missing end and makes the missing rows up.
      {"cut.jpg", cut(jpeg, jpeg.size() * 2 / 3)},
      {"no-end.jpg", cut(jpeg, jpeg.size() - 2)},
      // A few hundred bytes claiming 20000 × 20000 pixels (1.6 GB).
      {"lying.jpg", withJPEGSize(tinyJPEG, 20000, 20000)},
      {"lying.png", withPNGSize(*encode(gradient(1, 1), ImageType::png, 1), 20000, 20000)},
  };
  for (const auto& [name, bytes] : cases) {
    platform::writeFileAtomically(dir / name, bytes);
    EXPECT_EQ(loadImage(dir / name), std::nullopt) << name;
  }
  EXPECT_EQ(loadImage(dir / "missing.png"), std::nullopt);
  // Not a regular file, or larger than an image file may be: refused without reading.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  // Opening a FIFO that has no writer for reading would block, so returning here shows that it is
  // refused by type first.
  EXPECT_EQ(loadImage(dir / "pipe.png"), std::nullopt);
  {
    std::ofstream sparse(dir / "huge.png");
    sparse.write(reinterpret_cast<const char*>(png.data()),
                 static_cast<std::streamsize>(png.size()));
  }
  // Extends the file with zeros to one byte over the limit without writing the data, so loadImage
  // must refuse it by size alone.
  std::filesystem::resize_file(dir / "huge.png", maxImageFileBytes + 1);
  EXPECT_EQ(loadImage(dir / "huge.png"), std::nullopt);
  // The application hands images over by path, and such a path may be a link.
  platform::writeFileAtomically(dir / "real.png", png);
  std::filesystem::create_symlink(dir / "real.png", dir / "link.png");
  ASSERT_TRUE(loadImage(dir / "link.png"));
}

// The most address space this process has held, from VmPeak in /proc/self/status.
std::size_t peakAddressSpace() {
  // Reads word by word up to VmPeak:, then its value in kB, shifted by 10 into bytes; 0 when the
  // file or the line is missing, which makes the caller's difference 0.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmPeak:") {
      std::size_t kilobytes = 0;
      status >> kilobytes;
      return kilobytes << 10;
    }
  }
  return 0;
}

TEST(ImageCodecTest, ALyingImageHeaderCostsNoMoreThanTensOfMegabytes) {
  if (!testing::memoryBudgetsWork()) GTEST_SKIP() << "sanitizers reserve the address space";
  testing::TempDir dir;
  const Bytes tiny = *encode(gradient(8, 8), ImageType::jpeg, 0.85);
  // 4000 × 4000 would take 64 MB; the file holds the data of 8 × 8.
  const std::pair<const char*, Bytes> cases[] = {
      {"big.jpg", withJPEGSize(tiny, 4000, 4000)},
      {"huge.jpg", withJPEGSize(tiny, 20000, 20000)},
      {"huge.png", withPNGSize(*encode(gradient(1, 1), ImageType::png, 1), 20000, 20000)},
  };
  for (const auto& [name, bytes] : cases) {
    platform::writeFileAtomically(dir / name, bytes);
    // Room for the claimed pixels, so that an allocation of them would succeed and show in the
    // peak; a decoder that trusted the header would pass 48 MB there.
    auto status = testing::runWithMemoryBudget(std::size_t{4} << 30, [path = dir / name] {
      const std::size_t before = peakAddressSpace();
      if (loadImage(path)) return 1;
      return peakAddressSpace() - before > (std::size_t{48} << 20) ? 2 : 0;
    });
    EXPECT_EQ(status, 0) << name;
  }
}

TEST(ImageCodecTest, ScalingRoundsSidesAndKeepsColour) {
  PixelImage flat = *PixelImage::make(10, 3);
  flat.fill({40, 80, 120, 255});
  struct Case {
    double scale;
    std::int64_t width, height;
  };
  // Sides round halves away from zero and never drop below 1: at 0.5, 10 × 3 gives 5 × 2; at 0.25,
  // 2.5 and 0.75 give 3 × 1; at 0.01 both sides round to 0 and become 1.
  const Case cases[] = {{0.5, 5, 2}, {0.25, 3, 1}, {0.01, 1, 1}, {2, 20, 6}};
  for (const auto& c : cases) {
    auto out = scaledImage(flat, c.scale);
    ASSERT_TRUE(out) << c.scale;
    EXPECT_EQ(out->width(), c.width) << c.scale;
    EXPECT_EQ(out->height(), c.height) << c.scale;
    // Edges are padded, not blended with transparency.
    EXPECT_EQ(out->pixel(0, 0), (PremultipliedPixel{40, 80, 120, 255})) << c.scale;
  }
  EXPECT_EQ(scaledImage(flat, 0), std::nullopt);
  EXPECT_EQ(scaledImage(flat, std::nan("")), std::nullopt);
}

TEST(ImageCodecTest, ThumbnailsFitTheLongerSide) {
  testing::TempDir dir;
  platform::writeFileAtomically(dir / "wide.png", *encode(gradient(400, 200), ImageType::png, 1));
  platform::writeFileAtomically(dir / "tall.jpg", *encode(gradient(90, 300), ImageType::jpeg, 0.9));
  platform::writeFileAtomically(dir / "small.png", *encode(gradient(40, 30), ImageType::png, 1));
  struct Case {
    const char* source;
    double maxWidth;
    std::int64_t width, height;
  };
  // The longer side is fitted: 400 × 200 into 100 gives 100 × 50, 90 × 300 into 150 gives 45 ×
  // 150, and 40 × 30 already fits.
  const Case cases[] = {
      {"wide.png", 100, 100, 50},
      {"tall.jpg", 150, 45, 150},
      {"small.png", 100, 40, 30},  // never enlarged
  };
  for (const auto& c : cases) {
    auto target = dir / (std::string(c.source) + ".thumb.jpg");
    makeThumbnail(dir / c.source, target, c.maxWidth);
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Bytes bytes = *platform::readFile(target);
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(bytes[0], 0xFF);  // a JPEG file
    EXPECT_EQ(bytes[1], 0xD8);
    auto thumbnail = loadImage(target);
    ASSERT_TRUE(thumbnail) << c.source;
    EXPECT_EQ(thumbnail->width(), c.width) << c.source;
    EXPECT_EQ(thumbnail->height(), c.height) << c.source;
  }
}

TEST(ImageCodecTest, ThumbnailsAreTurnedUpright) {
  // A 90 × 30 picture, white with a red top-left corner, stored with an EXIF orientation.
  PixelImage picture = *PixelImage::make(90, 30);
  picture.fill({255, 255, 255, 255});
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) picture.setPixel(x, y, {255, 0, 0, 255});
  }
  const Bytes jpeg = *encode(picture, ImageType::jpeg, 0.95);
  struct Case {
    std::uint8_t orientation;
    std::int64_t width, height;
    std::int64_t redX, redY;  // where the red corner lands
  };
  // Orientations 5...8 swap the sides. The red 10 × 10 corner is probed 2 pixels in from the edges
  // where it should land, and the colour limits allow for JPEG loss.
  const Case cases[] = {{1, 90, 30, 2, 2},   {2, 90, 30, 87, 2}, {3, 90, 30, 87, 27},
                        {4, 90, 30, 2, 27},  {5, 30, 90, 2, 2},  {6, 30, 90, 27, 2},
                        {7, 30, 90, 27, 87}, {8, 30, 90, 2, 87}};
  testing::TempDir dir;
  for (const auto& c : cases) {
    // APP1 "Exif" with a big-endian TIFF header and one IFD entry: orientation (0x0112), SHORT.
    const Bytes exif = {0xFF, 0xE1, 0x00,          0x22, 'E',  'x',  'i',  'f',  0,
                        0,    'M',  'M',           0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,
                        0x00, 0x01, 0x01,          0x12, 0x00, 0x03, 0x00, 0x00, 0x00,
                        0x01, 0x00, c.orientation, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes file(jpeg.begin(), jpeg.begin() + 2);
    file.insert(file.end(), exif.begin(), exif.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    platform::writeFileAtomically(dir / "photo.jpg", file);
    // 200 exceeds both sides, so only the turn changes the size.
    makeThumbnail(dir / "photo.jpg", dir / "thumb.jpg", 200);
    auto thumbnail = loadImage(dir / "thumb.jpg");
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width(), c.width) << int(c.orientation);
    EXPECT_EQ(thumbnail->height(), c.height) << int(c.orientation);
    PremultipliedPixel p = thumbnail->pixel(c.redX, c.redY);
    EXPECT_GT(p.red, 180) << int(c.orientation);
    EXPECT_LT(p.green, 90) << int(c.orientation);
  }
}

TEST(ImageCodecTest, ThumbnailFailuresWriteNothing) {
  testing::TempDir dir;
  platform::writeFileAtomically(dir / "notes.txt", toBytes("hello"));
  platform::writeFileAtomically(dir / "ok.png", *encode(gradient(8, 8), ImageType::png, 1));
  // maxWidth 0 is below 1, and the last target's folder does not exist; each case must throw
  // io_error and leave no file.
  const std::tuple<const char*, std::filesystem::path, double> cases[] = {
      {"missing source", dir / "missing.png", 100},
      {"not an image", dir / "notes.txt", 100},
      {"no room", dir / "ok.png", 0},
      {"unwritable target", dir / "ok.png", 100},
  };
  for (const auto& [name, source, maxWidth] : cases) {
    auto target =
        std::string(name) == "unwritable target" ? dir / "no-folder" / "t.jpg" : dir / "t.jpg";
    try {
      makeThumbnail(source, target, maxWidth);
      ADD_FAILURE() << name;
    } catch (const std::filesystem::filesystem_error& e) {
      EXPECT_EQ(e.code(), std::make_error_code(std::errc::io_error)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(target)) << name;
  }
}

}  // namespace
}  // namespace orvex
