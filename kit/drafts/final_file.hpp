#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kit/recording/finalizer.hpp"

namespace orvex {

// The finished main file of an upload: its role (the key it is announced and uploaded under),
// its content type, its size and, for a video, its length.
class FinalFile {
 public:
  FinalFile(std::string role, std::string contentType, std::int64_t bytes,
            std::optional<std::int64_t> durationMs)
      : role_(std::move(role)),
        contentType_(std::move(contentType)),
        bytes_(bytes),
        durationMs_(durationMs) {}

  // The finalizer's video: role "video", "video/mp4", its size and duration.
  static FinalFile video(const FinalVideo& video);
  // An encoded screenshot: role "image", the given content type and size, no duration.
  static FinalFile image(std::string contentType, std::int64_t bytes);

  // "video" or "image".
  const std::string& role() const { return role_; }
  const std::string& contentType() const { return contentType_; }
  // The number of bytes the upload sends.
  std::int64_t bytes() const { return bytes_; }
  // Length of a video in milliseconds; absent for images.
  const std::optional<std::int64_t>& durationMs() const { return durationMs_; }

  // Field by field; texts by canonical equivalence.
  bool operator==(const FinalFile& other) const;

 private:
  std::string role_;
  std::string contentType_;
  std::int64_t bytes_;
  std::optional<std::int64_t> durationMs_;
};

}  // namespace orvex
