#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/recording/mark.hpp"
#include "kit/recording/pixel_image.hpp"

namespace orvex {

// Side of a pixelation block of a blur mark, in pixels.
inline constexpr std::int64_t blurBlock = 12;

// Half-angle of an arrow's head: π / 7.
inline constexpr double arrowHeadAngle = 0.4487989505128276;

// Draws `marks` in order into a copy of `image` and returns it; `image` is not changed.
//
// The result has the layout of PixelImage: Cairo's ARGB32, premultiplied, native-endian words,
// so on this machine the bytes of a pixel are blue, green, red, alpha, top row first.
// Coordinates are those of the marks (origin top-left, y downwards); no flip is needed.
//
// Later marks lie over earlier ones. A blur pixelates what has been drawn so far (the image and
// the marks before it), so marks after it stay sharp. When the list holds crop marks, the last
// one is applied after everything is drawn: its rectangle is clipped to the image and widened
// to whole pixels (origin down, far edges up), and the result is that part of the image.
// Nothing (no partial image) when that crop does not overlap the image. An empty list gives a
// copy of the image. A mark whose numbers the drawing library refuses (not finite, say) draws
// nothing and does not disturb the marks after it.
std::optional<PixelImage> render(const PixelImage& image, const std::vector<Mark>& marks);

// Pixelates `rect` of a pixel buffer in place: the rectangle, clipped to the buffer and
// widened to whole pixels, is cut into block × block squares from its top-left corner (the last
// ones in a row or column narrower), and every byte of every pixel of a square becomes the mean
// of that byte over the square, rounded to nearest with halves up. Bytes are averaged as
// stored, premultiplied colour and alpha alike, so the component order does not matter; the
// renderer hands in its ARGB32 memory (bytes blue, green, red, alpha on this machine). Pixel
// (x, y) starts at byte y × bytesPerRow + 4 × x.
//
// The caller guarantees that `buffer` holds height × bytesPerRow bytes. Nothing changes when
// the clipped rectangle is empty (including a rectangle with a coordinate that is not a number),
// when `block` is below 1, or when width, height or bytesPerRow cannot describe a buffer
// (a side below 1, or bytesPerRow below 4 × width). Coordinates are clamped to the buffer as
// floating-point values before they become integers, so no rectangle reaches outside it.
void pixelate(std::uint8_t* buffer, std::int64_t width, std::int64_t height,
              std::int64_t bytesPerRow, const MarkRect& rect, std::int64_t block);

}  // namespace orvex
