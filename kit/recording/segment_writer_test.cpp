/*
 * Tests SegmentWriter, which takes each segment its AssetWriter hands to assetWriter(...), calls
 * onData and then onSegment for it, adds its size to bytesWritten and, when given a path, appends
 * it to a mirror file. Some tests run a real capture through testing::recordCapture and decode
 * what comes out; others call assetWriter directly with filled buffers so offsets and contents are
 * exact. Callbacks are set before any data flows. Failures met on the way stop delivery and are
 * thrown later by finish, while cancel stops delivery at once and removes the mirror.
 */
#include "kit/recording/segment_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <fstream>

#include "kit/recording/audio_mixer.hpp"
#include "kit/recording/media_error.hpp"
#include "kit/recording/replay_buffer.hpp"
#include "platform/log.hpp"
#include "testing/capture_maker.hpp"
#include "testing/media_files.hpp"
#include "testing/temp_dir.hpp"
#include "testing/thrown.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// One onData call as it was seen, kept so the loop below can match it with the onSegment range at
// the same index.
struct Delivered {
  Bytes data;
  SegmentType type;
  std::optional<SegmentReport> report;
};

// Writes the bytes raw, with no conversion; used both to plant a stale mirror and to store a
// replay clip so the probe tools can open it.
void writeAll(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A 4 s capture cut at 1 s gives an initialization segment and media segments on whole seconds;
// 120 video packets over 4 s is 30 frames per second.
TEST(SegmentWriter, WritesPlayableSegmentsAndMirror) {
  testing::TempDir dir;
  const fs::path mirror = dir / "capture.mp4";
  SegmentWriter segments(mirror, 1.0);
  std::vector<Delivered> delivered;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  // onData feeds this buffer too, so the clip checked at the end is built from the same bytes the
  // mirror received.
  ReplayBuffer replay(2);
  segments.setOnData(
      [&](const Bytes& data, SegmentType type, const std::optional<SegmentReport>& r) {
        delivered.push_back({data, type, r});
        replay.add(data, type, r);
      });
  segments.setOnSegment(
      [&](std::int64_t offset, std::int64_t length) { ranges.emplace_back(offset, length); });
  // The tone starts 0.5 s in: its onset in the decoded file shows any shift of the audio.
  testing::recordCapture(segments, 4.0, 24000);
  // finish comes before any check, so every segment has been delivered and the mirror is complete
  // when its size is read.
  segments.finish();

  // At least the initialization segment plus one media segment for each of the 4 seconds.
  ASSERT_GE(delivered.size(), 5u);
  EXPECT_EQ(delivered[0].type, SegmentType::initialization);
  EXPECT_FALSE(delivered[0].report);
  // Running offset: each range must start where the previous one ended, so the ranges tile the
  // stream from 0 with no gap; a 1000-byte initialization puts the next range at 1000.
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(delivered[i].type, SegmentType::separable);
      ASSERT_TRUE(delivered[i].report);
      // Two track reports, video and audio, because the capture records both.
      EXPECT_EQ(delivered[i].report->trackReports.size(), 2u);
    }
    EXPECT_EQ(ranges[i].first, sum);
    EXPECT_EQ(ranges[i].second, static_cast<std::int64_t>(delivered[i].data.size()));
    sum += ranges[i].second;
  }
  EXPECT_EQ(segments.bytesWritten(), sum);
  // The counter and the mirror both hold exactly the delivered bytes, no more and no less.
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(mirror)), sum);
  // Segments start on the 1-second grid.
  for (std::size_t i = 1; i < delivered.size(); ++i) {
    const auto& video = delivered[i].report->trackReports[0];
    EXPECT_EQ(video.mediaType, MediaType::video);
    // Media segment i starts at i - 1 seconds, so the first media segment starts at 0.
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
  // The tolerance is one AAC frame, 1024 samples at 48 kHz (about 21 ms): audio must begin with
  // the video's first frame to within one frame.
  EXPECT_NEAR(audio->start, info->streams[0].firstTime, 1024.0 / 48000);
  // The onset is the first left-channel sample whose magnitude reaches 0.05; its index over 48000
  // gives its time in the file.
  std::size_t onset = 0;
  while (onset < audio->left.size() && std::abs(audio->left[onset]) < 0.05f) ++onset;
  // The onset must land within 3 ms of 0.5 s, so the audio was not shifted against the video.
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
  // Asking for 1.5 s yields the whole segments at 2 s and 3 s: 2 segments × 30 frames = 60 frames,
  // starting at 2.0.
  EXPECT_EQ(testing::decodeVideo(clipFile, nullptr), 60);
  EXPECT_NEAR(clipInfo->streams[0].firstTime, 2.0, 1e-6);
}

// What the callbacks saw, in order.
struct Calls {
  // One string per callback call, appended in the order the calls happened.
  std::vector<std::string> events;
  void attach(SegmentWriter& writer) {
    writer.setOnData(
        [this](const Bytes& data, SegmentType type, const std::optional<SegmentReport>& report) {
          // The type is printed as its integer value; the expected strings show initialization as
          // 1 and separable as 2.
          events.push_back("data " + std::to_string(data.size()) + " type " +
                           std::to_string(static_cast<int>(type)) + (report ? " report" : ""));
        });
    writer.setOnSegment([this](std::int64_t offset, std::int64_t length) {
      events.push_back("segment " + std::to_string(offset) + "+" + std::to_string(length));
    });
  }
};

Bytes filled(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

// The same sequence runs with and without a mirror; counting and callbacks must not depend on it.
TEST(SegmentWriter, CountsMirrorsAndReportsEachSegment) {
  testing::TempDir dir;
  const SegmentReport report{
      {TrackReport{1, MediaType::video, MediaTime::make(0, 600), MediaTime::make(600, 600)}}};
  for (bool withMirror : {true, false}) {
    SCOPED_TRACE(withMirror);
    const fs::path mirror = dir / "mirror.mp4";
    // The constructor must truncate this 9000-byte leftover, as the size check just below
    // requires; without a mirror the file is simply ignored.
    writeAll(mirror, filled(9000, 0xEE));  // a stale file from an earlier recording
    SegmentWriter writer(withMirror ? std::optional(mirror) : std::nullopt, 1.0);
    if (withMirror) {
      EXPECT_EQ(fs::file_size(mirror), 0u);
    }
    Calls calls;
    calls.attach(writer);
    // Calling assetWriter directly, with the writer's own AssetWriter as the source, imitates a
    // segment arriving from it.
    writer.assetWriter(writer.writer(), filled(1000, 1), SegmentType::initialization, std::nullopt);
    writer.assetWriter(writer.writer(), filled(5000, 2), SegmentType::separable, report);
    // Data comes before its range, and the second range starts at 1000 because the first segment
    // was 1000 bytes.
    EXPECT_EQ(calls.events,
              (std::vector<std::string>{"data 1000 type 1", "segment 0+1000",
                                        "data 5000 type 2 report", "segment 1000+5000"}));
    EXPECT_EQ(writer.bytesWritten(), 6000);
    if (withMirror) {
      Bytes expected = filled(1000, 1);
      const Bytes media = filled(5000, 2);
      expected.insert(expected.end(), media.begin(), media.end());
      std::ifstream in(mirror, std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), expected);
    }
    writer.cancel();
  }
}

// Under a 3000-byte file-size limit the 1000-byte initialization fits, but the 5000-byte segment
// fails to write; the 10-byte segment after it checks that nothing more is delivered and that
// finish throws the first failure.
TEST(SegmentWriter, KeepsTheFirstMirrorFailure) {
  testing::TempDir dir;
  SegmentWriter writer(dir / "mirror.mp4", 1.0);
  Calls calls;
  calls.attach(writer);
  // A file-size limit makes the second segment's write fail for real (EFBIG).
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Past the limit the kernel raises SIGXFSZ, which by default ends the process; ignoring it makes
  // the write fail with EFBIG instead.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // Only the soft limit is lowered, so the saved limits can be put back afterwards.
  small.rlim_cur = 3000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  writer.assetWriter(writer.writer(), filled(1000, 1), SegmentType::initialization, std::nullopt);
  writer.assetWriter(writer.writer(), filled(5000, 2), SegmentType::separable, SegmentReport{});
  writer.assetWriter(writer.writer(), filled(10, 3), SegmentType::separable, SegmentReport{});
  // The limit and the handler are restored before any expectation, so later tests do not inherit
  // them.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  // The failed segment and every one after it produce no callbacks at all.
  EXPECT_EQ(calls.events, (std::vector<std::string>{"data 1000 type 1", "segment 0+1000"}));
  EXPECT_EQ(writer.bytesWritten(), 1000);
  try {
    writer.finish();
    ADD_FAILURE() << "finish did not throw";
  } catch (const fs::filesystem_error& e) {
    // std::errc::file_too_large is the portable name for EFBIG.
    EXPECT_EQ(e.code(), std::errc::file_too_large);
  }
}

// A writer that never started fails with fileWriteUnknown; one that started and failed gives
// libraryFailure, carrying its AssetWriter's own message.
TEST(SegmentWriter, FinishThrowsWhenTheWriterDidNotComplete) {
  {
    SegmentWriter neverStarted(std::nullopt, 1.0);
    try {
      neverStarted.finish();
      ADD_FAILURE() << "finish did not throw";
    } catch (const MediaError& e) {
      EXPECT_EQ(e.code(), MediaError::Code::fileWriteUnknown);
    }
  }
  {
    SegmentWriter failed(std::nullopt, 1.0);
    // Starting with no inputs added is refused, which leaves the writer failed with an error of
    // its own.
    EXPECT_FALSE(failed.writer().startWriting());  // no inputs: the writer refuses
    try {
      failed.finish();
      ADD_FAILURE() << "finish did not throw";
    } catch (const MediaError& e) {
      EXPECT_EQ(e.code(), MediaError::Code::libraryFailure);
      EXPECT_EQ(std::string(e.what()), failed.writer().error()->what());
    }
  }
}

// The getters return exactly the callables that were set; setting nullptr clears one again.
TEST(SegmentWriter, CallbacksReadBackAsSet) {
  SegmentWriter writer(std::nullopt, 1.0);
  EXPECT_FALSE(writer.onSegment());
  EXPECT_FALSE(writer.onData());
  std::int64_t seen = 0;
  writer.setOnSegment([&](std::int64_t offset, std::int64_t length) { seen = offset + length; });
  writer.setOnData([&](const Bytes& bytes, SegmentType, const std::optional<SegmentReport>&) {
    seen = static_cast<std::int64_t>(bytes.size());
  });
  // Calling through the getter reaches the lambda: 3 + 4 leaves 7 in seen.
  writer.onSegment()(3, 4);
  EXPECT_EQ(seen, 7);
  writer.onData()(Bytes(5), SegmentType::initialization, std::nullopt);
  EXPECT_EQ(seen, 5);
  writer.setOnData(nullptr);
  EXPECT_FALSE(writer.onData());
}

// The callback throws a plain int from the worker thread. The writer must catch it, end up failed,
// make finish throw libraryFailure and log it once.
TEST(SegmentWriter, ACallbackThatThrowsFailsItsWriterWithOneLogLine) {
  platform::ScopedLogCapture log;
  SegmentWriter segments(std::nullopt, 1.0);
  // Not even a std::exception, and thrown on the writer's worker thread.
  segments.setOnSegment([](std::int64_t, std::int64_t) { throw 42; });
  AssetWriter& writer = segments.writer();
  ASSERT_TRUE(
      writer.addVideoInput(AssetWriter::VideoSettings::forCapture({160, 96}, Quality::native, 30)));
  ASSERT_TRUE(writer.startWriting());
  // 90 frames is 3 s at 30 frames per second; the loop stops at the first refused append, which is
  // expected once the throwing callback has failed the writer.
  for (std::int64_t n = 0; n < 90; ++n) {
    if (!writer.append(testing::gradientFrame(160, 96, n, MediaTime::make(n, 30)))) break;
  }
  auto error = testing::thrown<MediaError>([&] { segments.finish(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), MediaError::Code::libraryFailure);
  EXPECT_EQ(writer.status(), AssetWriter::Status::failed);
  // Exactly one entry: the failure is logged once, not once per frame or per call.
  EXPECT_EQ(
      log.entries(),
      (std::vector<platform::LogEntry>{{"dev.orvex.mac", "recording", platform::LogLevel::error,
                                        "the writer's worker failed; its file stops here"}}));
}

TEST(SegmentWriter, ThrowsWhenTheMirrorCannotBeOpened) {
  testing::TempDir dir;
  // The parent directory does not exist, so the constructor fails to open the mirror and throws.
  EXPECT_THROW(SegmentWriter(dir / "missing" / "mirror.mp4", 1.0), fs::filesystem_error);
}

// With 0.5 s segments, segments are still being cut when cancel comes; late counts onSegment calls
// after cancel has returned, and it must stay 0.
TEST(SegmentWriter, CancelStopsDeliveryThenRemovesTheMirror) {
  testing::TempDir dir;
  const fs::path mirror = dir / "mirror.mp4";
  SegmentWriter writer(mirror, 0.5);
  std::atomic<bool> cancelled{false};
  std::atomic<int> late{0};
  writer.setOnSegment([&](std::int64_t, std::int64_t) {
    if (cancelled) ++late;
  });
  // Frames are still queued when the cancel comes.
  testing::recordCapture(writer, 2.0);
  writer.cancel();
  cancelled = true;
  EXPECT_EQ(writer.writer().status(), AssetWriter::Status::cancelled);
  EXPECT_FALSE(fs::exists(mirror));
  // Once cancelled, the writer refuses any further frame.
  EXPECT_FALSE(writer.writer().append(testing::gradientFrame(160, 96, 99, MediaTime::make(9, 1))));
  EXPECT_EQ(late, 0);

  // Cancelling without a mirror has no file to remove and still cancels the writer.
  SegmentWriter noMirror(std::nullopt, 1.0);
  noMirror.cancel();
  EXPECT_EQ(noMirror.writer().status(), AssetWriter::Status::cancelled);
}

// Frames of another size or pixel format are converted to the output size; frames with missing,
// short or too narrow planes, or with a time that is not later, are refused.
TEST(AssetWriter, ConvertsInputFramesAndRefusesMalformedOnes) {
  testing::TempDir dir;
  const fs::path mirror = dir / "mirror.mp4";
  SegmentWriter segments(mirror, 1.0);
  AssetWriter& writer = segments.writer();
  ASSERT_TRUE(writer.addVideoInput({160, 96, 100000, 30}));
  ASSERT_TRUE(writer.startWriting());

  VideoFrame nv12;  // twice the output size, flat luma 200
  nv12.width = 320;
  nv12.height = 192;
  nv12.format = PixelFormat::nv12;
  // NV12 layout: a full-size luma plane (320 × 192) and one interleaved chroma plane at half
  // height (320 × 96).
  nv12.planes = {Bytes(320 * 192, 200), Bytes(320 * 96, 128)};
  nv12.strides = {320, 320};
  nv12.presentationTime = MediaTime::make(0, 30);
  EXPECT_TRUE(writer.append(nv12));
  // Half the output size, BGRA.
  EXPECT_TRUE(writer.append(testing::gradientFrame(80, 48, 1, MediaTime::make(1, 30))));

  VideoFrame shortPlane = nv12;
  // A chroma plane of 100 bytes is far shorter than the 320 × 96 that its stride and height
  // require.
  shortPlane.planes[1].resize(100);
  shortPlane.presentationTime = MediaTime::make(2, 30);
  VideoFrame narrowStride = testing::gradientFrame(80, 48, 2, MediaTime::make(2, 30));
  // A BGRA row of 80 pixels needs 320 bytes, so a stride of 80 is too narrow.
  narrowStride.strides[0] = 80;
  VideoFrame noPlanes = narrowStride;
  noPlanes.planes.clear();
  // Its time, 1/30, equals the last accepted frame's time, so it is not strictly later.
  const VideoFrame notLater = testing::gradientFrame(80, 48, 2, MediaTime::make(1, 30));
  for (const VideoFrame& bad : {shortPlane, narrowStride, noPlanes, notLater}) {
    EXPECT_FALSE(writer.append(bad));
  }
  // No audio input was added, so any audio buffer is refused.
  EXPECT_FALSE(writer.append(AudioSampleBuffer{}));  // no audio input
  segments.finish();

  std::vector<double> luma;
  // Only the two accepted frames reach the file.
  EXPECT_EQ(testing::decodeVideo(mirror, &luma), 2);
  ASSERT_FALSE(luma.empty());
  // The flat luma 200 of the first frame survives scaling to within 3.
  EXPECT_NEAR(luma[0], 200, 3);
}

}  // namespace
}  // namespace orvex
