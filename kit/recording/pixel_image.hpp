#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orvex {

// One pixel as four 8-bit components, colour premultiplied by alpha.
struct PremultipliedPixel {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;
  bool operator==(const PremultipliedPixel&) const = default;
};

// A screenshot in the renderer's pixel layout: width × height pixels in sRGB, each one native-
// endian 32-bit word 0xAARRGGBB with colour premultiplied by alpha (Cairo's ARGB32). On this
// little-endian machine a pixel's bytes in memory are blue, green, red, alpha. Rows are
// bytesPerRow bytes apart (at least 4 × width, as Cairo chooses), the first row being the top
// row of the image; the pixel at column x, row y starts at byte y × bytesPerRow + 4 × x.
// A plain value: copying copies the pixels.
class PixelImage {
 public:
  // The largest side an image may have: the limit of the drawing library's image surfaces.
  static constexpr std::int64_t maxSide = 32767;

  // A fully transparent image, or nothing when a side is below 1 or above maxSide.
  static std::optional<PixelImage> make(std::int64_t width, std::int64_t height);

  std::int64_t width() const { return width_; }
  std::int64_t height() const { return height_; }
  std::int64_t bytesPerRow() const { return bytesPerRow_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }

  // The pixel at column x, row y; both must lie inside the image.
  PremultipliedPixel pixel(std::int64_t x, std::int64_t y) const;
  void setPixel(std::int64_t x, std::int64_t y, PremultipliedPixel p);

  // Sets every pixel of the image to `p`.
  void fill(PremultipliedPixel p);

  bool operator==(const PixelImage&) const = default;

 private:
  PixelImage(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow)
      : width_(width),
        height_(height),
        bytesPerRow_(bytesPerRow),
        bytes_(static_cast<std::size_t>(bytesPerRow * height)) {}

  std::int64_t width_;
  std::int64_t height_;
  std::int64_t bytesPerRow_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace orvex
