#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace orvex {

// The video could not be made into a thumbnail: it cannot be opened, has no video track, or no
// frame of it decodes.
class VideoThumbnailError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes a JPEG still (quality 0.8) of the video at `video` to `to`, replacing what was there.
// The frame is the one at 1 second, or at 0 when the video is shorter than a second or its
// length is unknown; the nearest decodable frame at or after that time is taken, or the last
// frame when the video ends before it. The display rotation stored with the video track is
// applied so that rotated recordings come out upright, and the picture is scaled down, never up,
// keeping its aspect ratio, to fit in `maxWidth` wide by 4 × `maxWidth` high (no limit when
// `maxWidth` is not above 0). The image is encoded in memory first, so a video that cannot be
// read leaves the target untouched. Blocks the calling thread while it decodes.
// Throws VideoThumbnailError for a video that cannot be read, and
// std::filesystem::filesystem_error (std::errc::io_error, "fileWriteUnknown"), as the image
// thumbnail writer does, when the JPEG cannot be encoded or the target cannot be written.
void makeVideoThumbnail(const std::filesystem::path& video, const std::filesystem::path& to,
                        double maxWidth);

}  // namespace orvex
