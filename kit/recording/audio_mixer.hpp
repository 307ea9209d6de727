#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kit/recording/media_buffers.hpp"

namespace orvex {

// Sums the placed blocks of several audio sources frame by frame and hands out finished
// stretches of mixed audio (interleaved stereo floats on the 48 kHz frame timeline). It waits
// for the slowest source only up to `maxLag` behind the furthest one. A plain value: its owner
// keeps it on one thread.
class AudioMixer {
 public:
  static constexpr std::int64_t channels = 2;
  // How far ahead of the hand-out a block may reach (60 s); a block beyond it is dropped, so a
  // jump in a source's timestamps cannot make the mixer allocate gigabytes.
  static constexpr std::int64_t maxAheadFrames = 60 * 48000;

  // `sources` sources (at least one is kept) and the lag bound in seconds.
  AudioMixer(std::int64_t sources, double maxLag);

  // Mixes interleaved stereo `samples` of source `source` starting at frame `frame`. Fewer than
  // 2 samples or a bad source index change nothing; a trailing odd sample is not used; frames
  // already handed out are dropped.
  void add(std::span<const float> samples, std::int64_t source, std::int64_t frame);

  // Hands out the mix that is due, each sample clamped to -1...1: with `everything`, all that is
  // pending; otherwise what every source has delivered, or, when the slowest source lags more
  // than `maxLag` behind the furthest, everything up to `maxLag` before the furthest. Absent
  // when nothing is due.
  std::optional<AudioBlock> take(bool everything);

  // Per source, the frame up to which it has delivered audio.
  const std::vector<std::int64_t>& reached() const { return reached_; }
  // The lag bound in frames.
  std::int64_t maxLag() const { return maxLag_; }

 private:
  static constexpr std::int64_t sampleRate = 48000;

  std::vector<std::int64_t> reached_;
  std::int64_t emitted_ = 0;
  std::vector<float> pending_;
  std::int64_t maxLag_;
};

// Wraps mixed samples into an audio buffer of the common format presented at start / 48000 s,
// ready for the writer's audio input. Absent with fewer than 2 samples.
std::optional<AudioSampleBuffer> makeAudioSample(std::span<const float> samples,
                                                 std::int64_t start);

}  // namespace orvex
