#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kit/recording/media_buffers.hpp"

namespace orvex {

// Brings one audio source onto the common timeline: converts each buffer to 32-bit float,
// 48000 Hz, 2 channels, interleaved, and places it at a 48 kHz frame position, closing the small
// gaps and overlaps that timestamp jitter leaves. One instance per source, driven by one caller
// at a time (no lock). The converter keeps its resampling state from buffer to buffer.
class AudioNormalizer {
 public:
  // Largest distance in frames (0.1 s) at which a block is moved to where the previous ended.
  static constexpr std::int64_t snapFrames = 4800;
  // Extra room in frames in each conversion's output.
  static constexpr std::int64_t capacitySlack = 32;

  // The common format: 32-bit float, 48000 Hz, 2 channels, interleaved.
  static const AudioFormat& format();

  AudioNormalizer();
  ~AudioNormalizer();
  AudioNormalizer(const AudioNormalizer&) = delete;
  AudioNormalizer& operator=(const AudioNormalizer&) = delete;

  // The buffer's audio in the common format as interleaved floats (possibly empty while the
  // resampler fills up). Absent when the buffer is empty, malformed or cannot be converted. A
  // new input format replaces the converter; a mono source is heard at full level on both
  // channels.
  std::optional<std::vector<float>> samples(const AudioSampleBuffer& buffer);

  // Converts the buffer and places it: at `frame`, or exactly where the previous block ended
  // when that is at most `snapFrames` away. Absent (cursor unchanged) when conversion fails.
  std::optional<AudioBlock> place(const AudioSampleBuffer& buffer, std::int64_t frame);

 private:
  struct Converter;
  std::optional<std::int64_t> cursor_;
  std::unique_ptr<Converter> converter_;
  std::optional<AudioFormat> source_;
};

}  // namespace orvex
