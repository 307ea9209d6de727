// The finalizer on a 10-minute capture written by the segment writer, beside the ffmpeg
// program copying the video and encoding the same audio (one 48 kHz stereo AAC track at
// 128 kbit/s, header first) from the same file.
//   build/bench/finalizer_compare [minutes]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/media_frames.hpp"
#include "kit/recording/audio_mixer.hpp"
#include "kit/recording/finalizer.hpp"
#include "kit/recording/segment_writer.hpp"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A capture of `minutes` at 1280×720, 30 fps, with a tone, as the app would record it.
void makeCapture(const fs::path& file, int minutes) {
  SegmentWriter segments(file, 1.0);
  AssetWriter& writer = segments.writer();
  if (!writer.addVideoInput(
          AssetWriter::VideoSettings::forCapture({1280, 720}, Quality::native, 30)) ||
      !writer.addAudioInput() || !writer.startWriting()) {
    std::exit(1);
  }
  const auto cycle = bench::gradientCycle(1280, 720, 12);
  std::int64_t audioAt = 0;
  for (std::int64_t n = 0; n < std::int64_t{minutes} * 60 * 30; ++n) {
    VideoFrame frame = cycle[static_cast<std::size_t>(n) % cycle.size()];
    frame.presentationTime = MediaTime::make(n, 30);
    if (!writer.append(frame)) std::exit(1);
    while (audioAt < (n + 1) * 1600) {
      if (!writer.append(*makeAudioSample(bench::toneBlock(audioAt), audioAt))) std::exit(1);
      audioAt += 480;
    }
  }
  segments.finish();
}

double timed(auto&& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 10;
  const fs::path dir =
      fs::temp_directory_path() / ("orvex-finalizer-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path capture = dir / "capture.mp4";
  makeCapture(capture, minutes);

  FinalVideo ours{};
  const double kit =
      timed([&] { ours = Finalizer::finalize(capture, dir / "kit.mp4", std::nullopt); });
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                              capture.string() +
                              "' -map 0:v:0 -map 0:a -c:v copy -c:a aac -b:a 128k -ar 48000 -ac 2 "
                              "-movflags +faststart '" +
                              (dir / "ffmpeg.mp4").string() + "'";
  int status = 0;
  const double tool = timed([&] { status = std::system(command.c_str()); });
  std::printf(
      "%d-minute capture (%.1f MB): finalizer %.2f s (%lld ms, %.1f MB), ffmpeg %.2f s, "
      "finalizer/ffmpeg %.2f\n",
      minutes, fs::file_size(capture) / 1e6, kit, static_cast<long long>(ours.durationMs),
      ours.bytes / 1e6, tool, kit / tool);
  fs::remove_all(dir);
  return status == 0 ? 0 : 1;
}
