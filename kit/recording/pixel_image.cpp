/*
 * Allocates PixelImage buffers with the row stride that Cairo prescribes for ARGB32. It reads and
 * writes single pixels in their blue, green, red, alpha byte order.
 */
#include "kit/recording/pixel_image.hpp"

#include <cairo.h>

#include <bit>

// The byte order documented for PixelImage (blue, green, red, alpha) is that of a
// little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace orvex {

std::optional<PixelImage> PixelImage::make(std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1 || width > maxSide || height > maxSide) return std::nullopt;
  // Cairo may pad rows beyond 4 × width. A negative stride means Cairo rejects the width, and the
  // next line turns that into nothing.
  int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
  if (stride < 0) return std::nullopt;
  return PixelImage(width, height, stride);
}

PremultipliedPixel PixelImage::pixel(std::int64_t x, std::int64_t y) const {
  // Example: x = 1, y = 2 with 400-byte rows starts at byte 808.
  const std::uint8_t* p = bytes_.data() + y * bytesPerRow_ + 4 * x;
  return {p[2], p[1], p[0], p[3]};
}

void PixelImage::setPixel(std::int64_t x, std::int64_t y, PremultipliedPixel value) {
  std::uint8_t* p = bytes_.data() + y * bytesPerRow_ + 4 * x;
  p[0] = value.blue;
  p[1] = value.green;
  p[2] = value.red;
  p[3] = value.alpha;
}

// Goes through setPixel, so the padding bytes at row ends are left untouched.
void PixelImage::fill(PremultipliedPixel value) {
  for (std::int64_t y = 0; y < height_; ++y) {
    for (std::int64_t x = 0; x < width_; ++x) setPixel(x, y, value);
  }
}

}  // namespace orvex
