#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/recording/media_time.hpp"
#include "platform/bytes.hpp"

namespace orvex {

// How PCM samples are stored.
enum class SampleType { float32, int16, int32 };

// The format of a PCM buffer. Two formats are equal when every field is.
struct AudioFormat {
  double sampleRate = 48000;
  std::int64_t channels = 2;
  SampleType sampleType = SampleType::float32;
  // Interleaved (L R L R ...) or one plane per channel.
  bool interleaved = true;
  bool operator==(const AudioFormat&) const = default;

  std::int64_t bytesPerSample() const { return sampleType == SampleType::int16 ? 2 : 4; }
};

// A buffer of PCM audio with its presentation time.
struct AudioSampleBuffer {
  AudioFormat format;
  std::int64_t frameCount = 0;
  // Interleaved: frameCount × channels samples. Planar: one plane of frameCount samples per
  // channel, one after the other. Native byte order.
  Bytes data;
  MediaTime presentationTime;
};

// A block of interleaved stereo float samples placed on the 48 kHz frame timeline.
struct AudioBlock {
  std::int64_t start = 0;
  std::vector<float> samples;
  bool operator==(const AudioBlock&) const = default;
};

// Pixel layouts of raw video frames.
enum class PixelFormat {
  bgra,  // one plane, 4 bytes per pixel
  nv12,  // a luma plane and an interleaved half-size chroma plane
};

// A raw (uncompressed) video frame.
struct VideoFrame {
  std::int64_t width = 0;
  std::int64_t height = 0;
  PixelFormat format = PixelFormat::bgra;
  std::vector<Bytes> planes;
  // Bytes per row of each plane.
  std::vector<std::int64_t> strides;
  MediaTime presentationTime;
};

// A compressed media sample (one coded frame) with its timing.
struct CompressedSample {
  Bytes data;
  std::vector<TimingInfo> timing;
  bool keyframe = false;
  bool operator==(const CompressedSample&) const = default;
};

}  // namespace orvex
