// Renders a set of marks on a 5120×2880 screenshot and encodes the result as PNG and as JPEG
// quality 0.85, then has ImageMagick's `convert` encode the same pixels the same two ways, and
// prints the times and the ratios. Usage: marks_encode_compare [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/recording/image_codec.hpp"
#include "kit/recording/mark_renderer.hpp"
#include "platform/files.hpp"

using namespace orvex;
using Clock = std::chrono::steady_clock;

namespace {

// Dimensions of the synthetic screenshot. They also set the annotation line widths and font sizes
// through markLineWidth and markFontSize, and they size the headerless raw file that convert reads
// back.
constexpr std::int64_t kWidth = 5120;
constexpr std::int64_t kHeight = 2880;

// Builds a MarkRect with the origin (x, y) first and the extent (w, h) second, so the mark
// coordinates below read as pixel positions and sizes in the image.
MarkRect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

// Something shaped like a desktop: flat background, windows with title bars, lines of text, a
// gradient and a photo-like patch.
PixelImage screenshot() {
  PixelImage image = *PixelImage::make(kWidth, kHeight);
  image.fill({236, 238, 242, 255});
  // Top 900 rows: red rises with x (40 + x*80/5120, so x = 2560 gives 80), green rises down the
  // band (row 899 gives 60 + 99 = 159), and blue stays at 160.
  for (std::int64_t y = 0; y < 900; ++y) {  // wallpaper gradient
    for (std::int64_t x = 0; x < kWidth; ++x) {
      image.setPixel(x, y,
                     {static_cast<std::uint8_t>(40 + x * 80 / kWidth),
                      static_cast<std::uint8_t>(60 + y * 100 / 900), 160, 255});
    }
  }
  // A fixed seed draws the same noise on every run, so repeated runs encode identical pixels.
  std::uint32_t seed = 12345;
  for (std::int64_t y = 1000; y < 1600; ++y) {  // a photo
    for (std::int64_t x = 3800; x < 4800; ++x) {
      // Linear congruential step on a 32-bit unsigned value; the multiplication and addition wrap
      // modulo 2^32.
      seed = seed * 1664525 + 1013904223;
      // Half of a diagonal ramp (0..127) plus the top six bits of the seed (0..63) keeps v within
      // 0..190, so it fits a byte. The noise makes this patch compress poorly, like a photo.
      auto v = static_cast<std::uint8_t>(((x + y) & 0xFF) / 2 + ((seed >> 24) & 0x3F));
      image.setPixel(x, y, {v, static_cast<std::uint8_t>(v / 2 + 40), 90, 255});
    }
  }
  std::vector<Mark> ui;
  for (int w = 0; w < 3; ++w) {
    // Each window starts 1200 px further right and 250 px lower, at x = 200, 1400 and 2600. With a
    // width of 1600 they overlap.
    double x = 200 + w * 1200, y = 300 + w * 250;
    ui.push_back(Mark::Box{rect(x, y, 1600, 1900), MarkColor::black, 2});
    ui.push_back(Mark::Pen{{{x, y + 40}, {x + 1600, y + 40}}, MarkColor::black, 80});
    for (int line = 0; line < 40; ++line) {
      ui.push_back(Mark::Text{
          "The quick brown fox jumps over the lazy dog 0123456789 line " + std::to_string(line),
          {x + 40, y + 120 + line * 44},
          MarkColor::black,
          28,
          MarkFont::sans,
          false});
    }
  }
  // Flattening the UI into pixels here leaves only the annotations for the timed render in main.
  return *render(image, ui);
}

// Only these marks are rendered under the clock. The blur rectangle (3900..4500, 1100..1400) lies
// inside the noisy patch (3800..4800, 1000..1600).
std::vector<Mark> annotations() {
  return {
      Mark::Arrow{{1000, 2400}, {1800, 1500}, MarkColor::red, markLineWidth(kWidth)},
      Mark::Box{rect(1500, 1200, 900, 500), MarkColor::red, markLineWidth(kWidth)},
      Mark::Pen{{{300, 2600}, {500, 2500}, {800, 2650}, {1200, 2450}, {1500, 2700}},
                MarkColor::blue,
                markLineWidth(kWidth)},
      Mark::Text{"This button does nothing",
                 {2500, 1250},
                 MarkColor::red,
                 markFontSize(kWidth),
                 std::nullopt,
                 std::nullopt},
      Mark::Blur{rect(3900, 1100, 600, 300)},
      Mark::Arrow{{4600, 300}, {4000, 800}, MarkColor::yellow, markLineWidth(kWidth)},
  };
}

// Calls f `runs` times and returns the middle of the sorted times, the upper middle when the count
// is even: with 4 runs, index 2 is the third fastest. runs must be at least 1, which main ensures.
template <class F>
double medianSeconds(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    f();
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Any nonzero status from the shell ends the benchmark with status 1, so a failed convert never
// yields a timing.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which std::max raises to 1. The default is 5 runs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The process id keeps the folders of concurrent runs apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("orvex-marks-compare-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  const PixelImage base = screenshot();
  const std::vector<Mark> marks = annotations();
  std::optional<PixelImage> rendered;
  // Every run replaces `rendered`; the last result is the one both encoders and convert receive.
  const double renderTime = medianSeconds(runs, [&] { rendered = render(base, marks); });

  Bytes png, jpeg;
  // Each timed call overwrites png, so afterwards it holds one encoding whose size is printed.
  const double pngTime = medianSeconds(runs, [&] { png = *encode(*rendered, ImageType::png, 1); });
  const double jpegTime =
      medianSeconds(runs, [&] { jpeg = *encode(*rendered, ImageType::jpeg, 0.85); });

  // The same pixels for convert: rows packed without padding, bytes B, G, R, A.
  Bytes raw;
  // Exactly four bytes per pixel: 5120 × 2880 × 4 = 58,982,400 bytes.
  raw.reserve(static_cast<std::size_t>(kWidth * kHeight * 4));
  for (std::int64_t y = 0; y < kHeight; ++y) {
    // Rows are stepped by bytesPerRow but only 4 × kWidth bytes are copied from each, which drops
    // any row padding so the file matches `-size WxH bgra:`.
    const std::uint8_t* row = rendered->data() + y * rendered->bytesPerRow();
    raw.insert(raw.end(), row, row + 4 * kWidth);
  }
  platform::writeFileAtomically(dir / "shot.bgra", raw);
  // -size and -depth 8 tell convert the layout of the headerless file. The trailing space lets
  // each output argument be appended; convert picks the format from the output file's extension.
  const std::string input = "convert -size " + std::to_string(kWidth) + "x" +
                            std::to_string(kHeight) +
                            " -depth 8 bgra:" + (dir / "shot.bgra").string() + " ";
  const auto convertPNG = dir / "convert.png";
  const auto convertJPEG = dir / "convert.jpg";
  // This timing also includes starting convert and reading the raw file back, while ours measures
  // only the in-memory encode.
  const double convertPNGTime = medianSeconds(runs, [&] { run(input + convertPNG.string()); });
  const double convertJPEGTime = medianSeconds(
      runs, [&] { run(input + "-quality 85 -sampling-factor 2x2 " + convertJPEG.string()); });

  std::printf("screenshot %lldx%lld, %zu marks, median of %d runs\n",
              static_cast<long long>(kWidth), static_cast<long long>(kHeight), marks.size(), runs);
  std::printf("render marks           %8.1f ms\n", renderTime * 1000);
  // A ratio above 1 means convert took longer than our encoder.
  std::printf("PNG   ours %8.1f ms %9zu bytes | convert %8.1f ms %9ju bytes | convert/ours %.2fx\n",
              pngTime * 1000, png.size(), convertPNGTime * 1000,
              static_cast<std::uintmax_t>(std::filesystem::file_size(convertPNG)),
              convertPNGTime / pngTime);
  std::printf("JPEG  ours %8.1f ms %9zu bytes | convert %8.1f ms %9ju bytes | convert/ours %.2fx\n",
              jpegTime * 1000, jpeg.size(), convertJPEGTime * 1000,
              static_cast<std::uintmax_t>(std::filesystem::file_size(convertJPEG)),
              convertJPEGTime / jpegTime);
  // Pass thresholds: JPEG must be at least twice as fast as convert, and PNG at least as fast.
  std::printf("goals: JPEG convert/ours >= 2.00 (%s), PNG convert/ours >= 1.00 (%s)\n",
              convertJPEGTime / jpegTime >= 2 ? "met" : "NOT met",
              convertPNGTime / pngTime >= 1 ? "met" : "NOT met");
  // The temporary folder is removed only on this path; a failed command exits earlier through run.
  std::filesystem::remove_all(dir);
  return 0;
}
