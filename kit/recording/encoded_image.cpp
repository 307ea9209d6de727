/*
 * Picks the upload encoding for an image. A lossless PNG is used when its bytes fit maxBytes;
 * otherwise up to six JPEG encodings are tried at shrinking scales, and the last one made is kept
 * as a fallback.
 */
#include "kit/recording/encoded_image.hpp"

#include "kit/recording/image_codec.hpp"

namespace orvex {

std::optional<EncodedImage> encodeForUpload(const PixelImage& image, std::int64_t maxBytes) {
  auto fits = [&](const Bytes& bytes) {
    return static_cast<std::int64_t>(bytes.size()) <= maxBytes;
  };
  if (auto png = encode(image, ImageType::png, 1.0); png && fits(*png)) {
    return EncodedImage{std::move(*png), "image/png"};
  }
  std::optional<Bytes> candidate;
  double scale = 1.0;
  for (int attempt = 0; attempt < 6; ++attempt, scale *= 0.8) {
    // Every attempt scales the original, so resampling errors do not compound.
    std::optional<PixelImage> scaled;
    if (scale != 1.0) scaled = scaledImage(image, scale);
    const PixelImage& source = scaled ? *scaled : image;
    auto jpeg = encode(source, ImageType::jpeg, imageJPEGQuality);
    if (!jpeg) continue;
    if (fits(*jpeg)) return EncodedImage{std::move(*jpeg), "image/jpeg"};
    // This is replaced on each attempt that does not fit. A failed encode leaves the earlier
    // candidate in place, so the fallback is the smallest-scale JPEG that encoded.
    candidate = std::move(jpeg);
  }
  if (!candidate) return std::nullopt;
  return EncodedImage{std::move(*candidate), "image/jpeg"};
}

}  // namespace orvex
