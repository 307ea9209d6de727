#include "kit/recording/finalizer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <string>

#include "kit/recording/media_error.hpp"
#include "testing/capture_maker.hpp"
#include "testing/media_files.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// Records a 4-second capture with the kit's own writer; the offsets of its segments go to
// `segments` when given.
fs::path capture(const testing::TempDir& dir,
                 std::vector<std::pair<std::int64_t, std::int64_t>>* ranges = nullptr) {
  const fs::path mirror = dir / "capture.mp4";
  SegmentWriter writer(mirror, 1.0);
  if (ranges) {
    writer.setOnSegment([ranges](std::int64_t o, std::int64_t l) { ranges->emplace_back(o, l); });
  }
  testing::recordCapture(writer, 4.0);
  writer.finish();
  return mirror;
}

FinalizerError finalizerError(const fs::path& in, const fs::path& out,
                              std::optional<ClosedRange> range) {
  try {
    Finalizer::finalize(in, out, range);
  } catch (const FinalizerError& e) {
    return e;
  }
  ADD_FAILURE() << "finalize did not fail";
  return FinalizerError::failed("");
}

void expectFinalShape(const fs::path& out, bool withAudio) {
  auto info = testing::probeMedia(out);
  ASSERT_TRUE(info);
  ASSERT_EQ(info->streams.size(), withAudio ? 2u : 1u);
  EXPECT_EQ(info->streams[0].codec, "h264");
  EXPECT_DOUBLE_EQ(info->streams[0].firstTime, 0.0);
  if (withAudio) {
    EXPECT_EQ(info->streams[1].codec, "aac");
    EXPECT_EQ(info->streams[1].sampleRate, 48000);
    EXPECT_EQ(info->streams[1].channels, 2);
  }
  // The movie header comes before the media data.
  const auto boxes = testing::topLevelBoxes(out);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat);
}

TEST(Finalizer, CopiesTheWritersCaptureWholeAndTrimmed) {
  testing::TempDir dir;
  const fs::path in = capture(dir);
  const fs::path out = dir / "final.mp4";
  {
    std::ofstream stale(out);
    stale << "an older export";
  }
  const FinalVideo whole = Finalizer::finalize(in, out, std::nullopt);
  expectFinalShape(out, true);
  EXPECT_EQ(fs::status(out).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NEAR(static_cast<double>(whole.durationMs), 4000, 34);
  EXPECT_EQ(whole.bytes, static_cast<std::int64_t>(fs::file_size(out)));
  EXPECT_EQ(testing::decodeVideo(out, nullptr), 120);
  auto audio = testing::decodeAudio(out);
  ASSERT_TRUE(audio);
  EXPECT_NEAR(testing::toneAmplitude(audio->left, 1000, 48000), 0.5, 0.05);

  // A trim from 1.5 s starts at the keyframe at 1 s; bounds past the end stop at the end.
  struct Case {
    ClosedRange range;
    std::int64_t frames;
    double seconds;
  };
  for (const Case& c :
       {Case{{1.5, 3.0}, 60, 2.0}, Case{{-2, 100}, 120, 4.0}, Case{{2.0, 2.5}, 15, 0.5}}) {
    SCOPED_TRACE(c.range.lower);
    const FinalVideo trimmed = Finalizer::finalize(in, out, c.range);
    expectFinalShape(out, true);
    EXPECT_EQ(testing::decodeVideo(out, nullptr), c.frames);
    EXPECT_NEAR(static_cast<double>(trimmed.durationMs), c.seconds * 1000, 34);
  }
}

TEST(Finalizer, MixesEveryAudioTrackIntoOneStereoTrack) {
  testing::TempDir dir;
  const fs::path in = dir / "two-tracks.mp4";
  ASSERT_TRUE(testing::runFfmpeg(
      {"-f",      "lavfi",     "-i",       "testsrc2=size=160x96:rate=30:duration=2",
       "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=44100:duration=2",
       "-f",      "lavfi",     "-i",       "sine=frequency=1500:sample_rate=22050:duration=2",
       "-map",    "0",         "-map",     "1",
       "-map",    "2",         "-c:v",     "libx264",
       "-preset", "ultrafast", "-g",       "15",
       "-c:a",    "aac",       in.string()}));
  const fs::path out = dir / "final.mp4";
  const FinalVideo video = Finalizer::finalize(in, out, std::nullopt);
  expectFinalShape(out, true);
  EXPECT_NEAR(static_cast<double>(video.durationMs), 2000, 50);
  auto audio = testing::decodeAudio(out);
  ASSERT_TRUE(audio);
  // ffmpeg's sine source plays at 1/8 of full scale; both tones are there, at their own level.
  for (double frequency : {440.0, 1500.0}) {
    EXPECT_NEAR(testing::toneAmplitude(audio->left, frequency, 48000), 0.125, 0.02) << frequency;
    EXPECT_NEAR(testing::toneAmplitude(audio->right, frequency, 48000), 0.125, 0.02) << frequency;
  }
}

TEST(Finalizer, KeepsAudioThatStartsLateAtItsPlace) {
  // Captures whose only audio track begins long after the first frame (a microphone turned on
  // later): the output has the tone at the same time, silence before it. Tiny, slow video keeps
  // five minutes cheap to make.
  for (int onset : {65, 300}) {
    SCOPED_TRACE(onset);
    testing::TempDir dir;
    const fs::path in = dir / "late.mp4";
    const std::string seconds = std::to_string(onset + 4);
    ASSERT_TRUE(
        testing::runFfmpeg({"-f",         "lavfi",
                            "-i",         "color=c=gray:size=64x48:rate=2:duration=" + seconds,
                            "-itsoffset", std::to_string(onset),
                            "-f",         "lavfi",
                            "-i",         "sine=frequency=1000:sample_rate=48000:duration=2",
                            "-map",       "0",
                            "-map",       "1",
                            "-c:v",       "libx264",
                            "-preset",    "ultrafast",
                            "-g",         "20",
                            "-c:a",       "aac",
                            in.string()}));
    const fs::path out = dir / "final.mp4";
    Finalizer::finalize(in, out, std::nullopt);
    expectFinalShape(out, true);
    auto audio = testing::decodeAudio(out);
    ASSERT_TRUE(audio);
    std::size_t first = 0;
    while (first < audio->left.size() && std::abs(audio->left[first]) < 0.0625f) ++first;
    ASSERT_LT(first, audio->left.size()) << "no tone in the output";
    EXPECT_NEAR(audio->start + static_cast<double>(first) / 48000, onset, 0.003);
  }
}

TEST(Finalizer, RoundsTheWrittenDurationToWholeMilliseconds) {
  // The written duration is exact (one frame of 1/16 s is 62.5 ms); halves go away from zero.
  struct Case {
    int rate;
    int frames;
    std::int64_t durationMs;
  };
  testing::TempDir dir;
  for (const Case& c : {Case{16, 1, 63}, Case{32, 1, 31}, Case{30, 61, 2033}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
    const fs::path in = dir / "short.mp4";
    ASSERT_TRUE(testing::runFfmpeg(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=" + std::to_string(c.rate), "-frames:v",
         std::to_string(c.frames), "-c:v", "libx264", "-preset", "ultrafast", in.string()}));
    EXPECT_EQ(Finalizer::finalize(in, dir / "final.mp4", std::nullopt).durationMs, c.durationMs);
  }
}

TEST(Finalizer, WritesVideoOnlyForAMovieWithoutAudio) {
  testing::TempDir dir;
  const fs::path in = dir / "silent.mp4";
  ASSERT_TRUE(testing::runFfmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x96:rate=30:duration=1",
                                  "-c:v", "libx264", "-preset", "ultrafast", in.string()}));
  const fs::path out = dir / "final.mp4";
  const FinalVideo video = Finalizer::finalize(in, out, std::nullopt);
  expectFinalShape(out, false);
  EXPECT_NEAR(static_cast<double>(video.durationMs), 1000, 34);
}

TEST(Finalizer, RefusesMoviesAndRangesWithoutVideo) {
  testing::TempDir dir;
  const fs::path sound = dir / "sound.m4a";
  ASSERT_TRUE(
      testing::runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", sound.string()}));
  EXPECT_EQ(finalizerError(sound, dir / "out.mp4", std::nullopt), FinalizerError::noVideo());

  const fs::path in = capture(dir);
  for (ClosedRange range : {ClosedRange{4.0, 9.0}, ClosedRange{6.0, 7.0}, ClosedRange{2.0, 2.0},
                            ClosedRange{3.0, 1.0}}) {
    EXPECT_EQ(finalizerError(in, dir / "out.mp4", range), FinalizerError::emptyRange())
        << range.lower << "..." << range.upper;
  }
  EXPECT_THROW(Finalizer::finalize(dir / "missing.mp4", dir / "out.mp4", std::nullopt), MediaError);
  // A named pipe in place of the capture fails at once rather than waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0600), 0);
  EXPECT_THROW(Finalizer::finalize(dir / "pipe.mp4", dir / "out.mp4", std::nullopt), MediaError);
  // An output whose folder does not exist cannot be made.
  EXPECT_THROW(Finalizer::finalize(in, dir / "no" / "out.mp4", std::nullopt), MediaError);
}

TEST(Finalizer, FailsOnACutOffCapture) {
  testing::TempDir dir;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  const fs::path in = capture(dir, &ranges);
  ASSERT_GE(ranges.size(), 3u);
  // Cuts in the last segment: inside its media data, one byte short of its end (the demuxer
  // then simply stops), and inside its fragment header. None may pass for a shorter movie.
  const auto [offset, length] = ranges.back();
  for (std::int64_t size : {offset + length / 2, offset + length - 1, offset + 40, offset + 4}) {
    SCOPED_TRACE(size - offset);
    const fs::path cut = dir / "cut.mp4";
    fs::copy_file(in, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, static_cast<std::uintmax_t>(size));
    try {
      Finalizer::finalize(cut, dir / "out.mp4", std::nullopt);
      ADD_FAILURE() << "a cut-off capture was finalized";
    } catch (const FinalizerError& e) {
      EXPECT_EQ(e.kind(), FinalizerError::Kind::failed);
      EXPECT_FALSE(e.text().empty());
    } catch (const MediaError&) {
      // Refused while reading the movie's structure: passed on as the media layer's error.
    }
  }
}

TEST(Finalizer, StopsWhenCancelled) {
  testing::TempDir dir;
  const fs::path in = capture(dir);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Finalizer::finalize(in, dir / "out.mp4", std::nullopt, stop.get_token()),
               Finalizer::Cancelled);
  // The output is written beside its place and moved there only once whole.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_NE(entry.path().filename().string().rfind(".out.mp4", 0), 0u) << entry.path();
  }
  EXPECT_FALSE(fs::exists(dir / "out.mp4"));
}

TEST(Finalizer, RetimeMovesPresentationAndValidDecodeTimes) {
  CompressedSample sample;
  sample.data = {1, 2, 3};
  sample.timing = {
      {MediaTime::make(20, 600), MediaTime::make(1200, 600), MediaTime::make(1180, 600)},
      {MediaTime::make(1, 30), MediaTime::make(90, 30), MediaTime::invalid()}};
  auto moved = Finalizer::retime(sample, MediaTime::make(1, 1));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->data, sample.data);
  EXPECT_EQ(moved->timing[0].presentationTimeStamp, MediaTime::make(600, 600));
  EXPECT_EQ(moved->timing[0].decodeTimeStamp, MediaTime::make(580, 600));
  EXPECT_EQ(moved->timing[0].duration, MediaTime::make(20, 600));
  EXPECT_EQ(moved->timing[1].presentationTimeStamp, MediaTime::make(60, 30));
  EXPECT_FALSE(moved->timing[1].decodeTimeStamp.isValid());
  EXPECT_FALSE(Finalizer::retime(sample, MediaTime::invalid()));
}

}  // namespace
}  // namespace orvex
