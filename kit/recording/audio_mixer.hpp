#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "kit/recording/media_buffers.hpp"

namespace orvex {

// Sums the placed blocks of several audio sources frame by frame and hands out finished
// stretches of mixed audio (interleaved stereo floats on the 48 kHz frame timeline). It waits
// for the slowest source only up to `maxLag` behind the furthest one. A plain value: its owner
// keeps it on one thread.
//
// Audio that starts late, resumes after a long pause or jumps ahead is kept at its time with
// silence before it. The mixer holds only the audio it was given (in short pages), never the
// silence of a gap, and hands out at most `maxBlockFrames` per take, so a gap of minutes costs
// no memory: call `take` again until it answers absent.
class AudioMixer {
 public:
  static constexpr std::int64_t channels = 2;
  // The most frames one take hands out (one second).
  static constexpr std::int64_t maxBlockFrames = 48000;

  // `sources` sources (at least one is kept) and the lag bound in seconds.
  AudioMixer(std::int64_t sources, double maxLag);

  // Mixes interleaved stereo `samples` of source `source` starting at frame `frame`. Fewer than
  // 2 samples, a bad source index or a block whose end does not fit 64 bits change nothing; a
  // trailing odd sample is not used; frames already handed out are dropped.
  void add(std::span<const float> samples, std::int64_t source, std::int64_t frame);

  // Hands out the mix that is due, each sample clamped to -1...1: with `everything`, all that is
  // pending; otherwise what every source has delivered, or, when the slowest source lags more
  // than `maxLag` behind the furthest, everything up to `maxLag` before the furthest. At most
  // `maxBlockFrames` at a time, from where the previous take ended (silence where no source
  // delivered). Absent when nothing is due.
  std::optional<AudioBlock> take(bool everything);

  // Per source, the frame up to which it has delivered audio.
  const std::vector<std::int64_t>& reached() const { return reached_; }
  // The lag bound in frames.
  std::int64_t maxLag() const { return maxLag_; }

 private:
  static constexpr std::int64_t sampleRate = 48000;
  // Frames per page of the pending mix (0.1 s).
  static constexpr std::int64_t pageFrames = 4800;

  std::vector<std::int64_t> reached_;
  std::int64_t emitted_ = 0;
  // The mix in progress: page n holds frames [n × pageFrames, (n + 1) × pageFrames), interleaved
  // stereo; a missing page is silence. Frames before `emitted_` are stale.
  std::map<std::int64_t, std::vector<float>> pages_;
  // The end of the furthest block mixed in (at least `emitted_`).
  std::int64_t end_ = 0;
  std::int64_t maxLag_;
};

// Wraps mixed samples into an audio buffer of the common format presented at start / 48000 s,
// ready for the writer's audio input. Absent with fewer than 2 samples.
std::optional<AudioSampleBuffer> makeAudioSample(std::span<const float> samples,
                                                 std::int64_t start);

}  // namespace orvex
