#pragma once

#include <cstdint>
#include <vector>

#include "kit/recording/media_time.hpp"

namespace orvex {

// The kind of a piece of a fragmented MPEG-4 stream.
enum class SegmentType : std::int32_t {
  // The header of the stream, with the track descriptions.
  initialization = 1,
  // A media segment that stands on its own after the header.
  separable = 2,
};

enum class MediaType { video, audio };

// The timing of one track within a media segment.
struct TrackReport {
  std::int32_t trackID = 0;
  MediaType mediaType = MediaType::video;
  MediaTime earliestPresentationTimeStamp;
  MediaTime duration;
  bool operator==(const TrackReport&) const = default;
};

// What a media segment holds, one report per track that has samples in it.
struct SegmentReport {
  std::vector<TrackReport> trackReports;
  bool operator==(const SegmentReport&) const = default;
};

}  // namespace orvex
