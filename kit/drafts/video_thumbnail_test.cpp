/*
 * Exercises makeVideoThumbnail end to end, using clips that the ffmpeg program generates in a
 * temporary folder. Each test builds H.264 files of solid colours, makes a thumbnail, and decodes
 * the JPEG back to RGB with TurboJPEG. It then checks the image's size, its permissions and the
 * colour of chosen pixels. The rotation test also asks ffmpeg for its own upright rendering, to
 * learn which half belongs on top. The failure test checks that the old target survives each
 * failure, that nothing reaches standard error, and which error a bad target folder gives.
 */
#include "kit/drafts/video_thumbnail.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
  int r, g, b;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // Pixels are packed row by row, three bytes each, with no row padding. This matches TurboJPEG's
  // TJPF_RGB output with pitch 0 and ffmpeg's rgb24 raw output. There is no bounds check.
  Rgb at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The thresholds are loose because solid red or blue comes back from yuv420p H.264 and JPEG coding
// near 255 and 0, not exactly at them.
bool isRed(Rgb c) { return c.r > 180 && c.g < 80 && c.b < 80; }
bool isBlue(Rgb c) { return c.b > 180 && c.r < 80 && c.g < 80; }

// The ffmpeg program as found on PATH (the child is started without a PATH search).
std::string ffmpegProgram() {
  // Each PATH entry is tried in order, and an unset PATH falls back to /usr/bin. An empty entry
  // yields the relative path "ffmpeg".
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "ffmpeg";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return "/usr/bin/ffmpeg";
}

// Runs the ffmpeg program to completion; fails the test when it does not succeed.
void runFfmpeg(std::vector<std::string> arguments) {
  // -v error limits ffmpeg's output to errors, -nostdin stops it reading the terminal, and -y lets
  // it overwrite a clip that an earlier case left at the same path.
  arguments.insert(arguments.begin(), {ffmpegProgram(), "-v", "error", "-nostdin", "-y"});
  testing::ChildProcess::Options options;
  options.pipeOutput = false;
  testing::ChildProcess ffmpeg(arguments, options);
  // ASSERT_TRUE in a void helper returns only from this helper, so the caller carries on after a
  // failed run, and its own later checks are what fail.
  auto status = ffmpeg.wait(60s);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "ffmpeg failed";
}

// An H.264 clip that is red for `redSeconds`, then blue for `blueSeconds`, at 25 frames a second.
fs::path makeRedThenBlue(const fs::path& path, double redSeconds, double blueSeconds,
                         const std::string& size = "64x48") {
  // For example, redSeconds 0.6 and blueSeconds 0.4 at 25 frames a second give 15 red frames and
  // then 10 blue ones, one second in all.
  const std::string graph = "color=c=red:s=" + size + ":r=25:d=" + std::to_string(redSeconds) +
                            "[a];color=c=blue:s=" + size +
                            ":r=25:d=" + std::to_string(blueSeconds) +
                            "[b];[a][b]concat=n=2:v=1:a=0[v]";
  runFfmpeg({"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast",
             "-pix_fmt", "yuv420p", path.string()});
  return path;
}

Image decodeJpeg(const fs::path& path) {
  auto bytes = platform::readFile(path);
  // This is EXPECT rather than ASSERT: a missing file records a failure and returns an empty
  // image, whose zero width then fails the caller's size checks.
  EXPECT_TRUE(bytes) << path;
  if (!bytes) return {};
  tjhandle decoder = tjInitDecompress();
  Image image;
  int subsampling = 0, colorspace = 0;
  EXPECT_EQ(tjDecompressHeader3(decoder, bytes->data(), bytes->size(), &image.width, &image.height,
                                &subsampling, &colorspace),
            0);
  image.rgb.resize(std::size_t(image.width) * image.height * 3);
  EXPECT_EQ(tjDecompress2(decoder, bytes->data(), bytes->size(), image.rgb.data(), image.width, 0,
                          image.height, TJPF_RGB, 0),
            0);
  tjDestroy(decoder);
  return image;
}

TEST(VideoThumbnail, TakesTheFrameAtOneSecondOrAtZeroForShortClips) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    double red;
    double blue;
    bool expectBlue;
  };
  // Each case is judged against the one-second target. The first has blue frames from 1 s on. The
  // second lasts a second but has no frame at 1 s, so its last frame, which is blue, is taken. The
  // third is shorter than a second, so the target is 0 and the first frame is red.
  const Case cases[] = {
      {"2 s clip, blue from 1 s", 1.0, 1.0, true},
      {"1 s clip ends before 1 s: its last frame", 0.6, 0.4, true},
      {"0.4 s clip starts red", 0.2, 0.2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path clip = makeRedThenBlue(dir / "clip.mp4", c.red, c.blue);
    const fs::path thumb = dir / "thumbnail.jpg";
    makeVideoThumbnail(clip, thumb, 320);
    // The writer creates the file with mode 0600, so only the owner can read and write it.
    EXPECT_EQ(fs::status(thumb).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    const Image image = decodeJpeg(thumb);
    // A 64×48 clip with maxWidth 320 keeps its size, because the scale is capped at 1.
    ASSERT_EQ(image.width, 64);  // never scaled up
    ASSERT_EQ(image.height, 48);
    const Rgb middle = image.at(32, 24);
    EXPECT_TRUE(c.expectBlue ? isBlue(middle) : isRed(middle))
        << middle.r << "," << middle.g << "," << middle.b;
  }
}

TEST(VideoThumbnail, TurnsARotatedRecordingUprightWithinBounds) {
  testing::TempDir dir;
  // Stored landscape, left half red and right half blue, with a display rotation of a quarter
  // turn, as a phone held upright records.
  runFfmpeg({"-filter_complex",
             "color=c=red:s=1280x720:r=5:d=1[bg];color=c=blue:s=640x720:r=5:d=1[r];"
             "[bg][r]overlay=640:0[v]",
             "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
             (dir / "stored.mp4").string()});
  // The copy re-muxes without re-encoding: the stored frames stay 1280×720 and only the track
  // gains a rotation tag.
  runFfmpeg({"-i", (dir / "stored.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
             (dir / "rotated.mp4").string()});

  const fs::path thumb = dir / "thumbnail.jpg";
  makeVideoThumbnail(dir / "rotated.mp4", thumb, 320);
  const Image image = decodeJpeg(thumb);
  // Upright, the picture is 720×1280. The scale is min(1, 320/720, 1280/1280) = 0.444…, which
  // gives 320 wide and round(568.9) = 569 high.
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 569);

  // The ffmpeg program's own upright rendering tells which half belongs on top.
  testing::ChildProcess reference({ffmpegProgram(), "-v", "error", "-nostdin", "-i",
                                   (dir / "rotated.mp4").string(), "-frames:v", "1", "-vf",
                                   "scale=8:16", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
  // 8×16 pixels of rgb24 take 384 bytes. The ffmpeg program turns the picture upright by default
  // before it scales.
  const Bytes raw = reference.readExactly(8 * 16 * 3, 30s);
  ASSERT_EQ(raw.size(), 8u * 16 * 3);
  const Image upright{8, 16, raw};
  const bool blueOnTop = isBlue(upright.at(4, 2));
  // This guards the reference itself: rows 2 and 13 must differ, so the picture really splits into
  // a blue half and a red half.
  ASSERT_NE(blueOnTop, isBlue(upright.at(4, 13)));
  // Rows 60 and 500 of 569 sit well inside the top and bottom halves of the thumbnail.
  EXPECT_EQ(isBlue(image.at(160, 60)), blueOnTop);
  EXPECT_EQ(isRed(image.at(160, 60)), !blueOnTop);
  EXPECT_EQ(isBlue(image.at(160, 500)), !blueOnTop);
}

TEST(VideoThumbnail, ScalesDownToFitTheBox) {
  testing::TempDir dir;
  struct Case {
    const char* size;
    double maxWidth;
    int width;
    int height;
  };
  // For 100×1000 with maxWidth 20, the scale is min(1, 20/100, 80/1000) = 0.08, giving 8×80. A
  // maxWidth of 0 removes both bounds.
  const Case cases[] = {
      {"640x360", 320, 320, 180},
      {"100x1000", 20, 8, 80},  // the height bound, 4 × maxWidth, decides
      {"64x48", 0, 64, 48},     // no limit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path clip = makeRedThenBlue(dir / "clip.mp4", 0.2, 0.2, c.size);
    makeVideoThumbnail(clip, dir / "thumbnail.jpg", c.maxWidth);
    const Image image = decodeJpeg(dir / "thumbnail.jpg");
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
  }
}

TEST(VideoThumbnail, WritesNothingWhenItFails) {
  testing::TempDir dir;
  const fs::path thumb = dir / "thumbnail.jpg";
  // The target starts with known contents, so each failing call can be shown to leave it alone.
  std::ofstream(thumb) << "old";
  std::ofstream(dir / "broken.mp4") << std::string(4096, 'x');
  // A real clip cut short: its header promises frames that are missing.
  const fs::path clip = makeRedThenBlue(dir / "clip.mp4", 0.2, 0.2);
  fs::resize_file(clip, 200);

  for (const fs::path& source : {dir / "broken.mp4", dir / "missing.mp4", clip}) {
    SCOPED_TRACE(source.filename().string());
    EXPECT_THROW(makeVideoThumbnail(source, thumb, 320), VideoThumbnailError);
    auto kept = platform::readFile(thumb);
    EXPECT_EQ(std::string(kept->begin(), kept->end()), "old");
  }

  // Nothing of FFmpeg's own reaches standard error. A fresh process, since a test before this
  // one may already have quieted FFmpeg in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const fs::path log = dir / "stderr.txt";
  EXPECT_EXIT(
      {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) std::_Exit(2);
        try {
          // Standard error now points at the freshly truncated log file, so the offset lseek finds
          // at its end equals the bytes written. Exit code 0 means silence, 1 means output and 2
          // means a failed redirection.
          makeVideoThumbnail(clip, thumb, 320);
        } catch (const VideoThumbnailError&) {
        }
        std::_Exit(::lseek(STDERR_FILENO, 0, SEEK_END) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // A readable clip sent to a folder that does not exist isolates the write failure. It must
  // surface as filesystem_error with io_error, not as VideoThumbnailError.
  const fs::path good = makeRedThenBlue(dir / "good.mp4", 0.2, 0.2);
  try {
    makeVideoThumbnail(good, dir / "no-folder" / "thumbnail.jpg", 320);
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::io_error);
  }
}

}  // namespace
}  // namespace orvex
