#include "kit/recording/segment_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "kit/recording/audio_mixer.hpp"
#include "kit/recording/replay_buffer.hpp"
#include "testing/capture_maker.hpp"
#include "testing/media_files.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;

struct Delivered {
  Bytes data;
  SegmentType type;
  std::optional<SegmentReport> report;
};

void writeAll(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(SegmentWriter, WritesPlayableSegmentsAndMirror) {
  testing::TempDir dir;
  const fs::path mirror = dir / "capture.mp4";
  SegmentWriter segments(mirror, 1.0);
  std::vector<Delivered> delivered;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  ReplayBuffer replay(2);
  segments.setOnData([&](const Bytes& data, SegmentType type, const std::optional<SegmentReport>& r) {
    delivered.push_back({data, type, r});
    replay.add(data, type, r);
  });
  segments.setOnSegment([&](std::int64_t offset, std::int64_t length) {
    ranges.emplace_back(offset, length);
  });
  // The tone starts 0.5 s in: its onset in the decoded file shows any shift of the audio.
  testing::recordCapture(segments, 4.0, 24000);
  segments.finish();

  ASSERT_GE(delivered.size(), 5u);
  EXPECT_EQ(delivered[0].type, SegmentType::initialization);
  EXPECT_FALSE(delivered[0].report);
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(delivered[i].type, SegmentType::separable);
      ASSERT_TRUE(delivered[i].report);
      EXPECT_EQ(delivered[i].report->trackReports.size(), 2u);
    }
    EXPECT_EQ(ranges[i].first, sum);
    EXPECT_EQ(ranges[i].second, static_cast<std::int64_t>(delivered[i].data.size()));
    sum += ranges[i].second;
  }
  EXPECT_EQ(segments.bytesWritten(), sum);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(mirror)), sum);
  // Segments start on the 1-second grid.
  for (std::size_t i = 1; i < delivered.size(); ++i) {
    const auto& video = delivered[i].report->trackReports[0];
    EXPECT_EQ(video.mediaType, MediaType::video);
    EXPECT_NEAR(video.earliestPresentationTimeStamp.seconds(), static_cast<double>(i - 1), 1e-6);
  }

  auto info = testing::probeMedia(mirror);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->streams.size(), 2u);
  EXPECT_EQ(info->streams[0].codec, "h264");
  EXPECT_EQ(info->streams[0].packets, 120);
  EXPECT_EQ(info->streams[1].codec, "aac");
  EXPECT_EQ(info->streams[1].sampleRate, 48000);
  EXPECT_EQ(info->streams[1].channels, 2);
  std::vector<double> luma;
  EXPECT_EQ(testing::decodeVideo(mirror, &luma), 120);

  auto audio = testing::decodeAudio(mirror);
  ASSERT_TRUE(audio);
  EXPECT_NEAR(audio->start, info->streams[0].firstTime, 1024.0 / 48000);
  std::size_t onset = 0;
  while (onset < audio->left.size() && std::abs(audio->left[onset]) < 0.05f) ++onset;
  EXPECT_NEAR(audio->start + static_cast<double>(onset) / 48000, 0.5, 0.003);

  // A clip of the last two segments plays on its own.
  auto clip = replay.clip(1.5);
  ASSERT_TRUE(clip);
  const fs::path clipFile = dir / "clip.mp4";
  writeAll(clipFile, clip->data);
  auto clipInfo = testing::probeMedia(clipFile);
  ASSERT_TRUE(clipInfo);
  ASSERT_EQ(clipInfo->streams.size(), 2u);
  EXPECT_EQ(clipInfo->streams[0].codec, "h264");
  EXPECT_EQ(clipInfo->streams[1].codec, "aac");
  EXPECT_EQ(testing::decodeVideo(clipFile, nullptr), 60);
  EXPECT_NEAR(clipInfo->streams[0].firstTime, 2.0, 1e-6);
}

}  // namespace
}  // namespace orvex
