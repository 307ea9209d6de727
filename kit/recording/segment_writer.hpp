#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include "kit/recording/asset_writer.hpp"
#include "kit/recording/segment_report.hpp"
#include "platform/bytes.hpp"
#include "platform/unique_fd.hpp"

namespace orvex {

// Receives the segments of an AssetWriter and, for each one in order: appends it to an optional
// mirror file (so the file is always a growing fragmented MPEG-4 movie of the recording so far),
// hands the bytes to `onData`, and reports where they landed in the mirror to `onSegment`.
// The caller drives the encoding through `writer()`: it adds inputs, starts writing and appends
// samples. The first failed mirror write is kept: that segment and every later one are neither
// counted, written nor reported, and `finish()` throws it.
class SegmentWriter {
 public:
  // (offset, length) of a segment in the mirror: offset + length is the mirror's size after it.
  using SegmentCallback = std::function<void(std::int64_t offset, std::int64_t length)>;
  // The segment's bytes, type and report, unchanged (the shape of ReplayBuffer::add).
  using DataCallback = std::function<void(const Bytes& bytes, SegmentType type,
                                          const std::optional<SegmentReport>& report)>;

  // Makes the writer with a segment interval of `interval` seconds. With a mirror `url`, any
  // file there is replaced by an empty one (mode 0600). Throws std::filesystem::filesystem_error
  // when the mirror cannot be opened; then no writer is made.
  SegmentWriter(std::optional<std::filesystem::path> url, double interval);
  // Deletes nothing and neither finishes nor cancels: the owner calls finish() or cancel().
  ~SegmentWriter() = default;
  SegmentWriter(const SegmentWriter&) = delete;
  SegmentWriter& operator=(const SegmentWriter&) = delete;

  // The encoder that produces the segments.
  AssetWriter& writer() { return writer_; }
  // The mirror file, if any.
  const std::optional<std::filesystem::path>& url() const { return url_; }

  // Bytes of segment data accepted so far, also counted without a mirror.
  std::int64_t bytesWritten() const;

  // The callbacks run on the writer's delegate thread, one segment after the other, outside the
  // writer's lock. They may be replaced at any time; a segment uses the ones set when it arrives.
  void setOnSegment(SegmentCallback callback);
  void setOnData(DataCallback callback);
  // Copies of the callbacks set now (empty when none is set).
  SegmentCallback onSegment() const;
  DataCallback onData() const;

  // Delivery of one segment (the writer's delegate entry): appends it to the mirror, then calls
  // `onData` and `onSegment`, unless a mirror write has failed.
  void assetWriter(AssetWriter& writer, const Bytes& data, SegmentType type,
                   const std::optional<SegmentReport>& report);

  // Finishes the writer (its last segments are delivered first) and closes the mirror. Throws
  // the stored mirror error if a write failed, else the writer's error if it did not complete,
  // or MediaError::fileWriteUnknown when it reports none.
  void finish();
  // Cancels the writer (no segment is delivered after this returns), closes the mirror and
  // deletes it. Errors while closing or deleting are ignored.
  void cancel();

 private:
  void closeMirror();  // requires mutex_

  const std::optional<std::filesystem::path> url_;
  mutable std::mutex mutex_;
  platform::UniqueFd handle_;                                 // guarded by mutex_
  std::int64_t written_ = 0;                                  // guarded by mutex_
  std::optional<std::filesystem::filesystem_error> failure_;  // guarded by mutex_
  SegmentCallback onSegment_;                                 // guarded by mutex_
  DataCallback onData_;                                       // guarded by mutex_
  // Last, so that it goes first: its worker may still be delivering into the fields above.
  AssetWriter writer_;
};

}  // namespace orvex
