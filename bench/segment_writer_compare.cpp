// Sustained encoding speed of the segment writer beside the ffmpeg program, on the same raw
// BGRA frames with the same encoder settings, at 1920×1080 and 3840×2160.
//   build/bench/segment_writer_compare [frames-at-1080p]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/media_frames.hpp"
#include "kit/recording/segment_writer.hpp"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;

// kFps drives the presentation times, ffmpeg's -r and the GOP length. kInterval, the segment
// interval given to SegmentWriter, is matched by the key frame forced every second in the ffmpeg
// command.
constexpr int kFps = 60;
constexpr double kInterval = 1.0;

// The clock starts once the writer has started and covers every append plus finish. Frames cycle
// through the shared set, and frame n gets presentation time n/60 s.
double ourFps(const std::vector<VideoFrame>& cycle, const AssetWriter::VideoSettings& settings,
              int frames) {
  SegmentWriter segments(std::nullopt, kInterval);
  AssetWriter& writer = segments.writer();
  if (!writer.addVideoInput(settings) || !writer.startWriting()) {
    std::fprintf(stderr, "the writer did not start\n");
    std::exit(1);
  }
  const auto start = Clock::now();
  for (int n = 0; n < frames; ++n) {
    // A copy, because presentationTime is set per frame while the cycle stays unchanged for reuse.
    VideoFrame frame = cycle[static_cast<std::size_t>(n) % cycle.size()];
    frame.presentationTime = MediaTime::make(n, kFps);
    if (!writer.append(frame)) std::exit(1);
  }
  // finish runs inside the timed span, so encoding still pending at the end is counted.
  segments.finish();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return frames / seconds;
}

// Mirrors the writer settings. The bit rate doubles as maxrate and bufsize, the GOP is 240 frames
// (4 s at 60 fps), and the output goes to /dev/null. Process start-up falls inside the timed span.
double ffmpegFps(const std::vector<VideoFrame>& cycle, const AssetWriter::VideoSettings& s,
                 int frames) {
  const std::string rate = std::to_string(s.bitRate);
  const std::string gop = std::to_string(kFps * 4);
  const std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt bgra -s " +
      std::to_string(cycle[0].width) + "x" + std::to_string(cycle[0].height) + " -r " +
      std::to_string(kFps) + " -i pipe:0 -sws_flags bicubic -pix_fmt yuv420p -c:v libx264 " +
      "-preset veryfast -tune zerolatency -bf 0 -g " + gop + " -forced-idr 1 " +
      "-force_key_frames 'expr:gte(t,n_forced*1)' -b:v " + rate + " -maxrate " + rate +
      " -bufsize " + rate +
      " -f mp4 -movflags frag_keyframe+empty_moov+default_base_moof /dev/null";
  const auto start = Clock::now();
  FILE* pipe = popen(command.c_str(), "w");
  if (!pipe) std::exit(1);
  for (int n = 0; n < frames; ++n) {
    const Bytes& plane = cycle[static_cast<std::size_t>(n) % cycle.size()].planes[0];
    // Each plane is width × height × 4 bytes with no padding, exactly what -pix_fmt bgra with -s
    // expects per frame; a short write ends the benchmark.
    if (std::fwrite(plane.data(), 1, plane.size(), pipe) != plane.size()) std::exit(1);
  }
  // A nonzero exit status from ffmpeg ends the benchmark rather than report a rate.
  if (pclose(pipe) != 0) std::exit(1);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return frames / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  // The default is 600 frames at 1080p; 4K gets a third of the count (200 by default).
  const int base = argc > 1 ? std::atoi(argv[1]) : 600;
  struct Size {
    std::int64_t width, height;
    int frames;
  };
  for (const Size& size : {Size{1920, 1080, base}, Size{3840, 2160, base / 3}}) {
    // A 12-frame cycle, reused by both encoders so they see identical pixels.
    const auto cycle = bench::gradientCycle(size.width, size.height, 12);
    const auto settings = AssetWriter::VideoSettings::forCapture(
        {static_cast<double>(size.width), static_cast<double>(size.height)}, Quality::native, kFps);
    const double ours = ourFps(cycle, settings, size.frames);
    const double theirs = ffmpegFps(cycle, settings, size.frames);
    std::printf(
        "%lldx%lld BGRA, %d frames at %d fps, %lld bit/s: writer %.1f fps, ffmpeg %.1f fps, "
        "writer/ffmpeg %.2f\n",
        static_cast<long long>(size.width), static_cast<long long>(size.height), size.frames, kFps,
        static_cast<long long>(settings.bitRate), ours, theirs, ours / theirs);
  }
  return 0;
}
