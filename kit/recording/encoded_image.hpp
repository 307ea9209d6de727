#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/recording/pixel_image.hpp"
#include "platform/bytes.hpp"

namespace orvex {

// The byte budget that the kit offers callers of encodeForUpload: 20 MiB.
inline constexpr std::int64_t imageMaxBytes = 20971520;

// An image encoded for upload.
struct EncodedImage {
  Bytes data;
  std::string contentType;  // "image/png" or "image/jpeg"

  // "png" for "image/png", "jpg" for any other content type.
  std::string fileExtension() const { return contentType == "image/png" ? "png" : "jpg"; }

  bool operator==(const EncodedImage&) const = default;
};

// Encodes `image` for upload within `maxBytes`: as PNG when that fits, otherwise as JPEG
// (quality imageJPEGQuality) at the scales 1, 0.8, 0.64, 0.512, 0.4096 and 0.32768 of the
// original, returning the first that fits. When none fits, the last JPEG produced is returned
// although it exceeds the budget: callers that must stay within it compare its size. Nothing
// only when neither the PNG fits nor any JPEG could be produced. A PNG over budget is never
// returned.
std::optional<EncodedImage> encodeForUpload(const PixelImage& image, std::int64_t maxBytes);

}  // namespace orvex
