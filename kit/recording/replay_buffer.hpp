#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "kit/recording/media_time.hpp"
#include "kit/recording/segment_report.hpp"
#include "platform/bytes.hpp"

namespace orvex {

// Keeps the most recent stretch of a fragmented MPEG-4 stream in memory so that the last few
// seconds of a running capture can be cut out at any moment as a playable movie. It holds the
// latest initialization segment and the media segments of at least the last `keep` seconds.
// Thread-safe: segments arrive on the writer's thread while clips are cut on others.
class ReplayBuffer {
 public:
  // A self-contained movie: the initialization segment followed by the covering media segments.
  struct Clip {
    Bytes data;
    // The wanted span in seconds, measured from the start of the first media segment in `data`.
    ClosedRange range;
    bool operator==(const Clip&) const = default;
  };

  explicit ReplayBuffer(double keep) : keep_(keep) {}
  ReplayBuffer(const ReplayBuffer&) = delete;
  ReplayBuffer& operator=(const ReplayBuffer&) = delete;

  double keep() const { return keep_; }

  // Takes one segment (the shape of SegmentWriter's onData). An initialization segment replaces
  // the header and drops every kept media segment; a media segment is kept (and older ones are
  // trimmed) when its report gives it a finite span; anything else is ignored.
  void add(const Bytes& data, SegmentType type, const std::optional<SegmentReport>& report);

  // Seconds from the start of the oldest kept media segment to the end of the newest; 0 when
  // there is none.
  double seconds() const;

  // The header and the media segments that cover the last `last` seconds (negative counts as
  // 0). Absent without a header or without media segments. Leaves the buffer unchanged.
  std::optional<Clip> clip(double last) const;

  // Drops the header and every media segment.
  void clear();

 private:
  struct Piece {
    double start;
    double end;
    Bytes data;
  };

  const double keep_;
  mutable std::mutex mutex_;
  std::optional<Bytes> header_;  // guarded by mutex_
  std::vector<Piece> pieces_;    // guarded by mutex_
};

}  // namespace orvex
