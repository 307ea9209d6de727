#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvex {

// Why a video thumbnail could not be made.
class VideoThumbnailError : public std::runtime_error {
 public:
  enum class Kind {
    // The video could not be opened, has no video track, or no frame decoded.
    unreadableVideo,
    // The JPEG could not be encoded or written to its target.
    fileWriteUnknown,
  };

  VideoThumbnailError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Writes a JPEG still (quality 0.8) of the video at `video` to `to`, replacing what was there.
// The frame is the one at 1 second, or at 0 when the video is shorter than a second or its
// length is unknown; the nearest decodable frame at or after that time is taken, or the last
// frame when the video ends before it. The display rotation stored with the video track is
// applied so that rotated recordings come out upright, and the picture is scaled down, never up,
// keeping its aspect ratio, to fit in `maxWidth` wide by 4 × `maxWidth` high (no limit when
// `maxWidth` is not above 0). The image is encoded in memory first, so a video that cannot be
// read leaves the target untouched. Blocks the calling thread while it decodes.
// Throws VideoThumbnailError.
void makeVideoThumbnail(const std::filesystem::path& video, const std::filesystem::path& to,
                        double maxWidth);

}  // namespace orvex
