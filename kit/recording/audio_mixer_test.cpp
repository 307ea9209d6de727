#include "kit/recording/audio_mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "kit/recording/audio_normalizer.hpp"
#include "testing/media_files.hpp"

namespace orvex {
namespace {

std::vector<float> constant(std::int64_t frames, float value) {
  return std::vector<float>(static_cast<std::size_t>(2 * frames), value);
}

AudioSampleBuffer buffer(AudioFormat format, std::int64_t frames, const Bytes& data) {
  return AudioSampleBuffer{format, frames, data, MediaTime::make(0, 48000)};
}

template <typename T>
Bytes bytesOf(const std::vector<T>& values) {
  Bytes out(values.size() * sizeof(T));
  if (!values.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

AudioSampleBuffer commonBuffer(const std::vector<float>& samples) {
  return buffer(AudioNormalizer::format(), static_cast<std::int64_t>(samples.size() / 2),
                bytesOf(samples));
}

TEST(AudioNormalizer, ConvertsEachLayoutToInterleavedFloatStereo) {
  struct Case {
    const char* name;
    AudioSampleBuffer input;
    float left;
    float right;
  };
  const Case cases[] = {
      {"float interleaved", commonBuffer({0.25f, -0.5f, 0.25f, -0.5f}), 0.25f, -0.5f},
      {"float planar",
       buffer({48000, 2, SampleType::float32, false}, 2,
              bytesOf(std::vector<float>{0.25f, 0.25f, -0.5f, -0.5f})),
       0.25f, -0.5f},
      {"int16 interleaved",
       buffer({48000, 2, SampleType::int16, true}, 2,
              bytesOf(std::vector<std::int16_t>{8192, -16384, 8192, -16384})),
       0.25f, -0.5f},
      {"int32 planar",
       buffer({48000, 2, SampleType::int32, false}, 2,
              bytesOf(std::vector<std::int32_t>{1 << 29, 1 << 29, -(1 << 30), -(1 << 30)})),
       0.25f, -0.5f},
      // A mono source is heard at its own level in both ears, not 3 dB lower.
      {"int16 mono",
       buffer({48000, 1, SampleType::int16, true}, 2,
              bytesOf(std::vector<std::int16_t>{16384, 16384})),
       0.5f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioNormalizer normalizer;
    auto samples = normalizer.samples(c.input);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->size(), 4u);
    EXPECT_FLOAT_EQ((*samples)[0], c.left);
    EXPECT_FLOAT_EQ((*samples)[1], c.right);
  }
}

TEST(AudioNormalizer, RefusesBuffersItCannotRead) {
  const AudioSampleBuffer bad[] = {
      commonBuffer({}),
      buffer(AudioNormalizer::format(), 100, Bytes(16)),  // data shorter than its frames
      buffer({0, 2, SampleType::float32, true}, 1, Bytes(8)),
      buffer({NAN, 2, SampleType::float32, true}, 1, Bytes(8)),
      buffer({48000, 0, SampleType::float32, true}, 1, Bytes(8)),
  };
  for (const auto& b : bad) {
    AudioNormalizer normalizer;
    EXPECT_FALSE(normalizer.samples(b));
    EXPECT_FALSE(normalizer.place(b, 0));
  }
}

TEST(AudioNormalizer, KeepsResamplingStateAcrossBuffers) {
  // One second of a 44.1 kHz tone in 10 ms buffers: if the converter were flushed or rebuilt
  // between buffers, every boundary would leave a click and the frame count would drift.
  AudioNormalizer normalizer;
  std::vector<float> left;
  for (std::int64_t at = 0; at < 44100; at += 441) {
    auto samples =
        normalizer.samples(buffer({44100, 2, SampleType::float32, true}, 441,
                                  bytesOf(testing::sineStereo(1000, 0.5, at, 441, 44100))));
    ASSERT_TRUE(samples);
    for (std::size_t i = 0; i < samples->size(); i += 2) left.push_back((*samples)[i]);
  }
  EXPECT_LE(left.size(), 48000u);
  EXPECT_GE(left.size(), 48000u - 64);
  // A pure tone obeys x[n] = 2cos(w)·x[n−1] − x[n−2]; clicks break it.
  const double c = 2 * std::cos(2 * M_PI * 1000 / 48000);
  double worst = 0;
  for (std::size_t n = 200; n < left.size(); ++n) {
    worst = std::max(worst, std::abs(left[n] - c * left[n - 1] + left[n - 2]));
  }
  EXPECT_LT(worst, 0.01);

  // Another format gets a converter of its own: 48 kHz float passes through unchanged.
  auto direct = normalizer.samples(commonBuffer(constant(960, 0.125f)));
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, constant(960, 0.125f));
}

TEST(AudioNormalizer, PlacesBlocksWhereThePreviousEnded) {
  struct Case {
    std::int64_t second;
    std::int64_t start;
  };
  // The first block (960 frames) at 1000 moves the cursor to 1960.
  for (const Case& c : {Case{1990, 1960}, Case{1960 - 4800, 1960}, Case{1960 + 4800, 1960},
                        Case{6761, 6761}, Case{1960 - 4801, 1960 - 4801}}) {
    SCOPED_TRACE(c.second);
    AudioNormalizer normalizer;
    auto first = normalizer.place(commonBuffer(constant(960, 0.1f)), 1000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start, 1000);
    auto second = normalizer.place(commonBuffer(constant(960, 0.1f)), c.second);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start, c.start);
    auto third = normalizer.place(commonBuffer(constant(960, 0.1f)), c.start + 960 + 7);
    EXPECT_EQ(third->start, c.start + 960);
  }
  // Positions at the ends of the range neither overflow nor snap across.
  AudioNormalizer edge;
  const std::int64_t top = std::numeric_limits<std::int64_t>::max() - 100;
  EXPECT_EQ(edge.place(commonBuffer(constant(960, 0.1f)), top)->start, top);
  EXPECT_EQ(edge.place(commonBuffer(constant(960, 0.1f)), std::numeric_limits<std::int64_t>::min())
                ->start,
            std::numeric_limits<std::int64_t>::min());
}

TEST(AudioMixer, HandsOutWhatEverySourceDeliveredWithinTheLag) {
  AudioMixer mixer(2, 1.0);
  EXPECT_EQ(mixer.maxLag(), 48000);
  mixer.add(constant(96000, 0.25f), 0, 0);
  auto first = mixer.take(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start, 0);
  EXPECT_EQ(first->samples, constant(48000, 0.25f));
  EXPECT_FALSE(mixer.take(false));

  // Source 1 arrives late: what was handed out is gone, the rest is mixed in.
  mixer.add(constant(96000, 0.5f), 1, 0);
  EXPECT_EQ(mixer.reached(), (std::vector<std::int64_t>{96000, 96000}));
  auto second = mixer.take(false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->start, 48000);
  EXPECT_EQ(second->samples, constant(48000, 0.75f));
}

TEST(AudioMixer, SumsAndClampsOnHandOut) {
  AudioMixer mixer(2, 1.0);
  mixer.add(std::vector<float>{0.75f, -0.75f, 0.5f, -0.5f}, 0, 10);
  mixer.add(std::vector<float>{0.75f, -0.75f, 0.25f, -0.25f}, 1, 10);
  // Nothing lies before frame 10, so the first hand-out begins with silence.
  auto out = mixer.take(false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->start, 0);
  ASSERT_EQ(out->samples.size(), 24u);
  EXPECT_EQ(std::vector<float>(out->samples.begin() + 20, out->samples.end()),
            (std::vector<float>{1.0f, -1.0f, 0.75f, -0.75f}));
}

TEST(AudioMixer, TakesEverythingWhenTheRecordingEnds) {
  AudioMixer mixer(3, 5.0);
  mixer.add(constant(100, 0.5f), 0, 0);
  EXPECT_FALSE(mixer.take(false));  // the other sources have not delivered
  auto all = mixer.take(true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->samples, constant(100, 0.5f));
  EXPECT_FALSE(mixer.take(false));
  EXPECT_FALSE(mixer.take(true));
}

TEST(AudioMixer, IgnoresUnusableBlocks) {
  AudioMixer mixer(0, 1.0);  // still one source
  EXPECT_EQ(mixer.reached().size(), 1u);
  mixer.add(std::vector<float>{0.5f}, 0, 0);
  mixer.add(constant(10, 0.5f), 1, 0);
  mixer.add(constant(10, 0.5f), -1, 0);
  EXPECT_EQ(mixer.reached(), std::vector<std::int64_t>{0});
  EXPECT_FALSE(mixer.take(true));

  // An odd count mixes the whole frames only.
  mixer.add(std::vector<float>{0.1f, 0.2f, 0.3f}, 0, 0);
  EXPECT_EQ(mixer.reached(), std::vector<std::int64_t>{1});
  EXPECT_EQ(mixer.take(false)->samples, (std::vector<float>{0.1f, 0.2f}));
}

// Takes until nothing is due; checks that the blocks follow one another, none is longer than
// the bound, and each frame holds `value` from `onset` on and silence before it. Returns where
// the last block ended.
std::int64_t takeAll(AudioMixer& mixer, bool everything, std::int64_t from, std::int64_t onset,
                     float value) {
  std::int64_t next = from;
  while (auto block = mixer.take(everything)) {
    EXPECT_EQ(block->start, next);
    EXPECT_FALSE(block->samples.empty());
    EXPECT_LE(block->samples.size(), static_cast<std::size_t>(2 * AudioMixer::maxBlockFrames));
    for (std::size_t i = 0; i < block->samples.size(); ++i) {
      const std::int64_t frame = block->start + static_cast<std::int64_t>(i / 2);
      if (block->samples[i] != (frame >= onset ? value : 0.0f)) {
        ADD_FAILURE() << "frame " << frame << " holds " << block->samples[i];
        return -1;
      }
    }
    next = block->start + static_cast<std::int64_t>(block->samples.size() / 2);
  }
  return next;
}

TEST(AudioMixer, KeepsLateAudioAtItsPlaceAfterSilence) {
  // A source that starts after a minute, after five minutes, or resumes after a long pause.
  for (std::int64_t onset : {std::int64_t{65} * 48000, std::int64_t{300} * 48000 + 7}) {
    SCOPED_TRACE(onset);
    for (bool everything : {false, true}) {
      AudioMixer mixer(1, 1.0);
      mixer.add(constant(960, 0.5f), 0, onset);
      EXPECT_EQ(mixer.reached(), std::vector<std::int64_t>{onset + 960});
      EXPECT_EQ(takeAll(mixer, everything, 0, onset, 0.5f), onset + 960);
    }
  }
  // A second source that is far behind is waited for only up to the lag.
  AudioMixer mixer(2, 1.0);
  const std::int64_t onset = std::int64_t{70} * 48000;
  mixer.add(constant(48000, 0.25f), 1, onset);
  EXPECT_EQ(takeAll(mixer, false, 0, onset, 0.25f), onset);
}

TEST(AudioMixer, SurvivesTimestampJumps) {
  constexpr auto top = std::numeric_limits<std::int64_t>::max();
  constexpr auto bottom = std::numeric_limits<std::int64_t>::min();
  AudioMixer mixer(2, 1e300);  // a lag beyond 64 bits saturates
  EXPECT_EQ(mixer.maxLag(), top);
  // A block whose end does not fit 64 bits, and one before the start: nothing changes.
  for (std::int64_t frame : {top - 5, bottom}) mixer.add(constant(960, 0.5f), 0, frame);
  EXPECT_EQ(mixer.reached(), (std::vector<std::int64_t>{0, 0}));
  EXPECT_FALSE(mixer.take(true));

  mixer.add(constant(960, 0.5f), 0, 0);
  mixer.add(constant(960, 0.5f), 1, 0);
  EXPECT_EQ(mixer.take(false)->samples, constant(960, 1.0f));
  // Source 0 jumps an hour ahead: it moves there, and the other source still flows.
  const std::int64_t hour = std::int64_t{3600} * 48000;
  mixer.add(constant(960, 0.5f), 0, hour);
  EXPECT_EQ(mixer.reached(), (std::vector<std::int64_t>{hour + 960, 960}));
  mixer.add(constant(960, 0.25f), 1, 960);
  auto next = mixer.take(false);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->start, 960);
  EXPECT_EQ(next->samples, constant(960, 0.25f));
  // The hour between is handed out as silence, a bounded block at a time.
  auto gap = mixer.take(true);
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->start, 1920);
  EXPECT_EQ(gap->samples, constant(AudioMixer::maxBlockFrames, 0.0f));
}

TEST(MakeAudioSample, WrapsSamplesWithTheirTime) {
  EXPECT_FALSE(makeAudioSample(std::vector<float>{0.5f}, 0));
  const auto samples = constant(480, 0.25f);
  auto sample = makeAudioSample(samples, 96000);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->format, AudioNormalizer::format());
  EXPECT_EQ(sample->frameCount, 480);
  EXPECT_EQ(sample->presentationTime, MediaTime::make(2, 1));
  EXPECT_EQ(sample->data, bytesOf(samples));
}

}  // namespace
}  // namespace orvex
