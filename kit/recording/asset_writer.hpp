#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kit/recording/geometry.hpp"
#include "kit/recording/media_buffers.hpp"
#include "kit/recording/media_error.hpp"
#include "kit/recording/media_time.hpp"
#include "kit/recording/quality.hpp"
#include "kit/recording/segment_report.hpp"
#include "platform/bytes.hpp"

namespace orvex {

// Encodes video (H.264) and audio (AAC, 48 kHz stereo) into a fragmented MPEG-4 stream held in
// memory and hands it to its delegate piece by piece: first the initialization segment (the
// header with the track descriptions), then one separable media segment per segment interval,
// each starting with a keyframe and carrying a report of its tracks' timing. No output file is
// written: the delegate decides where the bytes go.
//
// Encoding, muxing and every delegate call happen on one worker thread of the writer (its
// delegate queue), in order. Appending hands a sample to that thread through a bounded queue:
// `isReadyForMoreMediaData()` says whether there is room, and `append` waits for room.
// Whatever the work or the delegate throws on that thread fails this writer alone (status
// `failed`, a MediaError of kind libraryFailure unless a MediaError was thrown) and is logged
// once (subsystem "dev.orvex.mac", category "recording") without the exception's text.
class AssetWriter {
 public:
  enum class Status { unknown, writing, completed, failed, cancelled };

  // Called on the worker thread for each segment, in order.
  using Delegate =
      std::function<void(Bytes data, SegmentType type, const std::optional<SegmentReport>& report)>;

  struct VideoSettings {
    // Output size in pixels; both even and positive.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Target bit rate in bits per second.
    std::int64_t bitRate = 0;
    // Expected frame rate; a hint for rate control, timestamps decide the real timing.
    std::int64_t framesPerSecond = 30;

    // The settings for a capture source of `sourcePixels` at `quality`: the output size of the
    // preset and its bit rate at `fps`.
    static VideoSettings forCapture(Size sourcePixels, Quality quality, std::int64_t fps);
  };

  static constexpr std::int64_t audioBitRate = 128000;
  // Samples (frames or audio buffers) the worker may have waiting before appends wait.
  static constexpr std::size_t queueCapacity = 4;

  // A writer for MPEG-4 content without an output file, cutting a segment about every
  // `segmentInterval` seconds (rounded to the nearest 1/600 second; at least 1/600). The first
  // segment starts at time zero. No log output of the media library reaches anyone.
  explicit AssetWriter(double segmentInterval);
  // Stops the worker if it still runs, delivering nothing more; finishes nothing.
  ~AssetWriter();
  AssetWriter(const AssetWriter&) = delete;
  AssetWriter& operator=(const AssetWriter&) = delete;

  MediaTime preferredOutputSegmentInterval() const;
  MediaTime initialSegmentStartTime() const { return MediaTime::make(0, 600); }

  // Sets the receiver of segments. Only before `startWriting()`.
  void setDelegate(Delegate delegate);

  // Adds the one video input (H.264, zero-latency, no B-frames). False when writing has
  // started, a video input exists or the settings are unusable.
  bool addVideoInput(const VideoSettings& settings);
  // Adds the one audio input (AAC at 48 kHz, stereo, `audioBitRate`). False when writing has
  // started or an audio input exists.
  bool addAudioInput();

  // Opens the encoders and the muxer and starts the worker. False (status failed, `error()`
  // set) when the media library refuses; also false when called twice.
  bool startWriting();

  // True while writing and the queue has room.
  bool isReadyForMoreMediaData() const;

  // Appends a raw video frame (BGRA or NV12, any size: it is scaled to the output size) at its
  // presentation time in seconds from the start. Waits while the queue is full. False when the
  // writer is not writing, has no video input, or the frame is malformed or not later than the
  // previous one (such a frame is dropped; the writer goes on).
  bool append(const VideoFrame& frame);
  // Appends PCM audio in the common format (32-bit float, 48000 Hz, 2 channels, interleaved)
  // at its presentation time. Gaps are filled with silence and overlaps dropped, so the audio
  // track stays continuous. Waits while the queue is full. False when not writing, without an
  // audio input, or for another format.
  bool append(const AudioSampleBuffer& buffer);

  // Encodes what is queued, delivers the last segments and waits until the worker has ended.
  // Status becomes completed, or failed with `error()`. Does nothing unless writing.
  void finishWriting();
  // Stops at once: queued samples are dropped and, once this returns, the delegate is not
  // called again. Status becomes cancelled (unless the writer had already ended).
  void cancelWriting();

  Status status() const;
  // The error that made the writer fail, if any.
  std::optional<MediaError> error() const;

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace orvex
