/*
 * Builds FinalFile values for a finished video or an image, and compares them field by field, with
 * role and content type compared by canonical Unicode equivalence.
 */
#include "kit/drafts/final_file.hpp"

#include "platform/unicode.hpp"

namespace orvex {

FinalFile FinalFile::video(const FinalVideo& video) {
  return FinalFile("video", "video/mp4", video.bytes, video.durationMs);
}

FinalFile FinalFile::image(std::string contentType, std::int64_t bytes) {
  return FinalFile("image", std::move(contentType), bytes, std::nullopt);
}

bool FinalFile::operator==(const FinalFile& other) const {
  return platform::canonicallyEqual(role_, other.role_) &&
         platform::canonicallyEqual(contentType_, other.contentType_) && bytes_ == other.bytes_ &&
         durationMs_ == other.durationMs_;
}

}  // namespace orvex
