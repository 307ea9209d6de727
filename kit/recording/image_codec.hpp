#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "kit/recording/pixel_image.hpp"
#include "platform/bytes.hpp"

namespace orvex {

// The file types the kit writes images in.
enum class ImageType { png, jpeg };

// JPEG quality of the upload ladder and of image thumbnails, on the 0...1 scale.
inline constexpr double imageJPEGQuality = 0.85;
inline constexpr double imageThumbnailQuality = 0.8;

// Encodes `image` as one PNG or JPEG image, or nothing when the encoder fails.
// PNG is lossless and ignores `quality`: an image whose pixels are all opaque is written as
// 8-bit RGB, any other as 8-bit RGBA with its colour un-premultiplied. JPEG has no alpha: colour
// is taken as stored (premultiplied, so translucent pixels come out as over black), with 4:2:0
// chroma subsampling and libjpeg quality round(quality × 100) kept within 1...100 (a quality
// that is not a number counts as 0).
std::optional<Bytes> encode(const PixelImage& image, ImageType type, double quality);

// The EXIF orientation (1...8) that the bytes of a JPEG file carry, 1 when they carry none or
// it cannot be read.
int jpegOrientation(std::span<const std::uint8_t> bytes);

// The largest image file read; image files are read whole.
inline constexpr std::uintmax_t maxImageFileBytes = 256 * 1024 * 1024;

// Reads the PNG or JPEG file at `path` (a symbolic link is followed): its first image in the
// renderer's layout, or nothing when the file cannot be read, is not a regular file or is larger
// than maxImageFileBytes, is of another type, is damaged or cut short (also where the decoder
// only warns), is larger than PixelImage::maxSide on a side, or claims more pixels than a file
// of its size can describe (above 4 megapixels: 8256 pixels a byte for PNG, 1024 for JPEG).
// A decoder failure never ends the process.
std::optional<PixelImage> loadImage(const std::filesystem::path& path);

// `image` scaled by `scale`: each side round(side × scale), halves away from zero, and at least
// 1, resampled with the drawing library's best filter. Nothing when the scale is not a positive
// finite number or the new size is out of range.
std::optional<PixelImage> scaledImage(const PixelImage& image, double scale);

// Writes a JPEG preview (quality imageThumbnailQuality) of the image file `image` to `target`:
// the whole image turned upright by its EXIF orientation (JPEG files), then scaled to at most
// `maxWidth` pixels on its longer side, aspect ratio kept, never enlarged. The file is written
// whole or not at all. Throws std::filesystem::filesystem_error (std::errc::io_error,
// "fileWriteUnknown") on every failure: an unreadable or non-image source, a `maxWidth` below 1, or
// a target that cannot be written.
void makeThumbnail(const std::filesystem::path& image, const std::filesystem::path& target,
                   double maxWidth);

}  // namespace orvex
