/*
 * Mixes several audio sources on one 48 kHz frame timeline. `add` sums each block into sparse
 * pages keyed by page number and records how far its source has reached. `take` derives the due
 * frame from those marks and the lag bound, copies the covered pages into a block, clamps it and
 * advances `emitted_`, so blocks follow one another without gaps. `makeAudioSample` wraps a mixed
 * block for the writer.
 */
#include "kit/recording/audio_mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kit/recording/audio_normalizer.hpp"

namespace orvex {
namespace {

// Truncates toward zero and saturates, for example 1.0 s gives 48000 frames and 1e300 s gives the
// int64 maximum; NaN gives 0.
std::int64_t lagFrames(double seconds) {
  const double frames = std::trunc(seconds * 48000);
  if (std::isnan(frames)) return 0;
  // 2^63 as a double: at or beyond it the count does not fit.
  if (frames >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (frames < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(frames);
}

}  // namespace

// At least one source keeps `reached_` non-empty, which `minmax_element` in `take` relies on.
AudioMixer::AudioMixer(std::int64_t sources, double maxLag)
    : reached_(static_cast<std::size_t>(std::max<std::int64_t>(sources, 1)), 0),
      maxLag_(lagFrames(maxLag)) {}

void AudioMixer::add(std::span<const float> samples, std::int64_t source, std::int64_t frame) {
  if (samples.size() < 2 || source < 0 || source >= static_cast<std::int64_t>(reached_.size())) {
    return;
  }
  const auto frames = static_cast<std::int64_t>(samples.size() / 2);
  std::int64_t end = 0;
  // A block whose end overflows is dropped before `reached_` is touched.
  if (__builtin_add_overflow(frame, frames, &end)) return;
  auto& reached = reached_[static_cast<std::size_t>(source)];
  // The source's mark moves even when the whole block is already handed out.
  reached = std::max(reached, end);
  if (end <= emitted_) return;  // entirely before what was handed out
  end_ = std::max(end_, end);
  // From here on every frame is at or after emitted_ >= 0, so page numbers are not negative.
  for (std::int64_t at = std::max(frame, emitted_); at < end;) {
    const std::int64_t page = at / pageFrames;
    const std::int64_t within = at - page * pageFrames;
    const std::int64_t count = std::min(end - at, pageFrames - within);
    std::vector<float>& stored = pages_[page];
    // New pages start as silence so that `+=` sums into zeros.
    if (stored.empty()) stored.assign(static_cast<std::size_t>(2 * pageFrames), 0.0f);
    const float* from = samples.data() + 2 * (at - frame);
    float* to = stored.data() + 2 * within;
    for (std::int64_t i = 0; i < 2 * count; ++i) to[i] += from[i];
    at += count;
  }
}

std::optional<AudioBlock> AudioMixer::take(bool everything) {
  std::int64_t due = end_;
  if (!everything) {
    const auto [low, high] = std::minmax_element(reached_.begin(), reached_.end());
    std::int64_t bound = 0;
    // The bound is the furthest mark minus the lag, saturating on overflow. Marks {96000, 0} with
    // a lag of 48000 give a due frame of 48000.
    if (__builtin_sub_overflow(*high, maxLag_, &bound)) {
      bound = maxLag_ > 0 ? std::numeric_limits<std::int64_t>::min()
                          : std::numeric_limits<std::int64_t>::max();
    }
    due = std::min(due, std::max(*low, bound));
  }
  if (due <= emitted_) return std::nullopt;
  // due > emitted_ >= 0, so the difference fits.
  if (due - emitted_ > maxBlockFrames) due = emitted_ + maxBlockFrames;
  AudioBlock block{emitted_, std::vector<float>(static_cast<std::size_t>(2 * (due - emitted_)))};
  // Visits only the stored pages that overlap the due range; frames of missing pages stay zero in
  // the block.
  for (auto it = pages_.lower_bound(emitted_ / pageFrames);
       it != pages_.end() && it->first <= (due - 1) / pageFrames;) {
    const std::int64_t pageStart = it->first * pageFrames;
    const std::int64_t from = std::max(pageStart, emitted_);
    const std::int64_t to = pageStart + std::min(pageFrames, due - pageStart);
    std::copy(it->second.begin() + 2 * (from - pageStart),
              it->second.begin() + 2 * (to - pageStart),
              block.samples.begin() + 2 * (from - emitted_));
    // A page is dropped once the hand-out has passed its last frame.
    it = to - pageStart == pageFrames ? pages_.erase(it) : std::next(it);
  }
  for (float& s : block.samples) s = std::clamp(s, -1.0f, 1.0f);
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
  // A start of 96000 presents at 2 s.
  buffer.presentationTime = MediaTime::make(start, 48000);
  return buffer;
}

}  // namespace orvex
