// A program as an application would write it against the installed kit: it takes each main road
// (a draft saved and read back, marks rendered and encoded, log bundles built, gzipped and
// merged), checks what came out, prints the kit's version and exits 0 when all went well.
// Usage: consumer <empty folder for the drafts>
//
// The README shows the three functions below as they are here, each between its two marker
// lines; readme_examples.cmake compares the two.
#include <OrvexCore/gzip.hpp>
#include <OrvexCore/js_bundler.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <kit/bridge/log_bundle.hpp>
#include <kit/drafts/draft_store.hpp>
#include <kit/recording/audio_mixer.hpp>
#include <kit/recording/encoded_image.hpp>
#include <kit/recording/mark.hpp>
#include <kit/recording/mark_renderer.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <platform/bytes.hpp>
#include <platform/version.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace {

// [readme drafts]
// Makes a screenshot draft, gives it a title and reads the stored drafts back.
std::vector<orvex::Draft> saveDraft(const std::filesystem::path& folder) {
  const orvex::DraftStore store{folder};  // or DraftStore::standard(), the user's own
  orvex::Draft draft = store.create("Safari", orvex::DraftKind::screenshot);
  draft.title = "Checkout button hidden behind the footer";
  store.save(draft);    // writes <folder>/<id>/draft.json whole, atomically
  return store.list();  // every draft that reads back, newest first
}
// [readme]

// [readme marks]
// Draws an arrow, a box and a blur over a screenshot and encodes the result for upload.
std::optional<orvex::EncodedImage> markScreenshot(const orvex::PixelImage& screenshot) {
  const std::vector<orvex::Mark> marks{
      orvex::Mark::Arrow{{40, 40}, {200, 120}, orvex::MarkColor::red, 6},
      orvex::Mark::Box{{{260, 80}, {180, 120}}, orvex::MarkColor::yellow, 4},
      orvex::Mark::Blur{{{40, 260}, {240, 60}}},
  };
  std::optional<orvex::PixelImage> marked = orvex::render(screenshot, marks);
  if (!marked) return std::nullopt;
  // PNG while it fits the budget, else JPEG at shrinking scales.
  return orvex::encodeForUpload(*marked, orvex::imageMaxBytes);
}
// [readme]

// [readme logs]
// Builds a gzipped log bundle from each of two captures of one recording and merges them.
std::optional<orvex::Bytes> mergeLogs(std::string_view firstEvents, std::string_view secondEvents) {
  // Runs Scripts/orvex-bundle.js of the resource folder, found beside the program.
  std::unique_ptr<orvex::JSBundler> bundler = orvex::JSBundler::create();
  if (!bundler) return std::nullopt;
  std::vector<orvex::Bytes> bundles;
  for (std::string_view events : {firstEvents, secondEvents}) {
    // Recorded from 1000 to 9000 (ms since the epoch), no pauses, no redaction.
    auto built = bundler->build(orvex::asBytes(events), 1000, 9000, {}, {{"os", "Debian 12"}},
                                "electron", std::nullopt);
    if (!built) return std::nullopt;
    std::optional<orvex::Bytes> gzipped = orvex::Gzip::encode(built->bundle);
    if (!gzipped) return std::nullopt;
    bundles.push_back(*gzipped);  // as a draft keeps it: logs.json.gz
  }
  return orvex::LogBundle::merge(bundles);  // gzipped, the entries of both ordered by "t"
}
// [readme]

int fail(const char* what) {
  std::fprintf(stderr, "consumer: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: consumer <empty folder for the drafts>");

  const auto drafts = saveDraft(argv[1]);
  if (drafts.size() != 1 || drafts[0].title != "Checkout button hidden behind the footer" ||
      drafts[0].sourceName != "Safari" || drafts[0].kind != orvex::DraftKind::screenshot) {
    return fail("the saved draft did not read back");
  }

  auto screenshot = orvex::PixelImage::make(640, 400);
  if (!screenshot) return fail("no image");
  screenshot->fill({255, 255, 255, 255});
  const auto image = markScreenshot(*screenshot);
  static constexpr std::uint8_t pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (!image || image->contentType != "image/png" || image->fileExtension() != "png" ||
      image->data.size() < sizeof pngSignature ||
      !std::equal(std::begin(pngSignature), std::end(pngSignature), image->data.begin())) {
    return fail("the marked screenshot was not encoded as PNG");
  }

  const auto merged = mergeLogs(R"([{"kind":"console","at":1500,"level":"log","text":"late"}])",
                                R"([{"kind":"console","at":1200,"level":"warn","text":"early"}])");
  if (!merged) return fail("no merged log bundle");
  const auto unpacked = orvex::Gzip::decode(*merged);
  if (!unpacked) return fail("the merged log bundle is not gzip");
  const auto bundle = nlohmann::json::parse(orvex::asText(*unpacked), nullptr, false);
  const nlohmann::json expected =
      nlohmann::json::array({{{"t", 200}, {"level", "warn"}, {"text", "early"}},
                             {{"t", 500}, {"level", "log"}, {"text", "late"}}});
  if (!bundle.is_object() || !bundle.contains("console") || bundle.at("console") != expected) {
    return fail("the merged log bundle does not hold both captures in order");
  }

  orvex::AudioMixer mixer(1, 1.0);
  mixer.add(std::vector<float>{0.25f, 0.25f}, 0, 0);
  auto block = mixer.take(true);
  if (!block || block->samples.size() != 2) return fail("the audio mixer gave no block");

  std::printf("%s\n", orvex::platform::shortVersion().c_str());
  return 0;
}
