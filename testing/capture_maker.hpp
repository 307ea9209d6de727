#pragma once

// Header-only, since it drives the kit's own writer: recordings made for the recording tests.

#include <gtest/gtest.h>

#include <cstdint>

#include "kit/recording/audio_mixer.hpp"
#include "kit/recording/segment_writer.hpp"
#include "testing/media_files.hpp"

namespace orvex::testing {

// A 1 kHz tone at amplitude 0.5 that is silent before `onsetFrame`, frames [start, start+count).
inline std::vector<float> toneFrom(std::int64_t start, std::int64_t count,
                                   std::int64_t onsetFrame) {
  auto tone = sineStereo(1000, 0.5, start, count);
  for (std::int64_t i = 0; i < count && start + i < onsetFrame; ++i) {
    tone[static_cast<std::size_t>(2 * i)] = tone[static_cast<std::size_t>(2 * i + 1)] = 0;
  }
  return tone;
}

// Drives the real writer of `segments` for `seconds`: 160×96 gradient frames at 30 fps and the
// tone in 10 ms buffers, handed over interleaved as a capture would. Does not finish.
inline void recordCapture(SegmentWriter& segments, double seconds, std::int64_t onsetFrame = 0) {
  AssetWriter& writer = segments.writer();
  ASSERT_TRUE(
      writer.addVideoInput(AssetWriter::VideoSettings::forCapture({160, 96}, Quality::native, 30)));
  ASSERT_TRUE(writer.addAudioInput());
  ASSERT_TRUE(writer.startWriting());
  const auto frames = static_cast<std::int64_t>(seconds * 30);
  std::int64_t audioAt = 0;
  for (std::int64_t n = 0; n < frames; ++n) {
    ASSERT_TRUE(writer.append(gradientFrame(160, 96, n, MediaTime::make(n, 30))));
    while (audioAt < (n + 1) * 1600) {
      ASSERT_TRUE(writer.append(*makeAudioSample(toneFrom(audioAt, 480, onsetFrame), audioAt)));
      audioAt += 480;
    }
  }
}

}  // namespace orvex::testing
