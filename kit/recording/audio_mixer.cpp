#include "kit/recording/audio_mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kit/recording/audio_normalizer.hpp"

namespace orvex {
namespace {

std::int64_t lagFrames(double seconds) {
  const double frames = std::trunc(seconds * 48000);
  if (std::isnan(frames)) return 0;
  // 2^63 as a double: at or beyond it the count does not fit.
  if (frames >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (frames < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(frames);
}

}  // namespace

AudioMixer::AudioMixer(std::int64_t sources, double maxLag)
    : reached_(static_cast<std::size_t>(std::max<std::int64_t>(sources, 1)), 0),
      maxLag_(lagFrames(maxLag)) {}

void AudioMixer::add(std::span<const float> samples, std::int64_t source, std::int64_t frame) {
  if (samples.size() < 2 || source < 0 || source >= static_cast<std::int64_t>(reached_.size())) {
    return;
  }
  const auto frames = static_cast<std::int64_t>(samples.size() / 2);
  std::int64_t end = 0;
  std::int64_t ahead = 0;
  if (__builtin_add_overflow(frame, frames, &end)) return;
  if (__builtin_sub_overflow(end, emitted_, &ahead) || ahead > maxAheadFrames) return;
  auto& reached = reached_[static_cast<std::size_t>(source)];
  reached = std::max(reached, end);
  if (ahead <= 0) return;  // entirely before what was handed out
  // end > emitted and frame = end - frames, so this cannot overflow.
  const std::int64_t skip = std::max<std::int64_t>(emitted_ - frame, 0);
  const auto needed = static_cast<std::size_t>(2 * ahead);
  if (pending_.size() < needed) pending_.resize(needed, 0.0f);
  const std::int64_t offset = 2 * (frame - emitted_);
  for (std::int64_t i = 2 * skip; i < 2 * frames; ++i) {
    pending_[static_cast<std::size_t>(offset + i)] += samples[static_cast<std::size_t>(i)];
  }
}

std::optional<AudioBlock> AudioMixer::take(bool everything) {
  const auto available = static_cast<std::int64_t>(pending_.size() / 2);
  std::int64_t due = emitted_ + available;
  if (!everything) {
    const auto [low, high] = std::minmax_element(reached_.begin(), reached_.end());
    std::int64_t bound = 0;
    if (__builtin_sub_overflow(*high, maxLag_, &bound)) {
      bound = maxLag_ > 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
    }
    due = std::min(due, std::max(*low, bound));
  }
  if (due <= emitted_) return std::nullopt;
  const auto count = static_cast<std::size_t>(2 * (due - emitted_));
  AudioBlock block{emitted_, std::vector<float>(pending_.begin(), pending_.begin() + count)};
  for (float& s : block.samples) s = std::clamp(s, -1.0f, 1.0f);
  pending_.erase(pending_.begin(), pending_.begin() + count);
  emitted_ = due;
  return block;
}

std::optional<AudioSampleBuffer> makeAudioSample(std::span<const float> samples,
                                                 std::int64_t start) {
  if (samples.size() < 2) return std::nullopt;
  AudioSampleBuffer buffer;
  buffer.format = AudioNormalizer::format();
  buffer.frameCount = static_cast<std::int64_t>(samples.size() / 2);
  buffer.data.resize(samples.size() * sizeof(float));
  std::memcpy(buffer.data.data(), samples.data(), buffer.data.size());
  buffer.presentationTime = MediaTime::make(start, 48000);
  return buffer;
}

}  // namespace orvex
