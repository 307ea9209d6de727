/*
 * Checks the records an upload builds and reads: the completion body that CompleteDetails encodes
 * from sizes, logs flags, duration and form; the clamping of trim bounds that have no millisecond
 * value; the two FinalFile forms and their canonical content-type equality; and CreatedRecording
 * decoding, which either yields the whole reply or throws DecodingError. Each table row runs under
 * SCOPED_TRACE, so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/drafts/complete_details.hpp"
#include "kit/drafts/created_recording.hpp"
#include "kit/drafts/final_file.hpp"

namespace orvex {
namespace {

using nlohmann::json;

json encoded(const CompleteDetails& details) {
  json out;
  to_json(out, details);
  return out;
}

TEST(CompleteDetailsTest, BuildsTheCompletionBody) {
  UploadForm form;
  form.workspaceId = "w";
  form.title = "T";
  form.description = "D";
  // Every case starts from this body. Its duration is the 15-minute cap, which is what any
  // duration at or above 900000 ms encodes as.
  const json base = {
      {"duration_ms", 900000}, {"title", "T"}, {"description", "D"}, {"workspace", "w"}};
  struct Case {
    std::string name;
    std::optional<std::int64_t> logsSize;
    bool dropLogs;
    std::int64_t durationMs;
    json expected;  // merged over `base` and {"sizes": {"video": 1000}}
  };
  // The first case shows the cap: 1200000 ms encodes as 900000, so its override is empty. The -5
  // case stays -5, so the cap applies only from above.
  const std::vector<Case> cases = {
      {"20 minutes capped", std::nullopt, false, 1200000, json::object()},
      {"cap itself", std::nullopt, false, 900000, json::object()},
      {"one over the cap", std::nullopt, false, 900001, json::object()},
      {"negative passes", std::nullopt, false, -5, {{"duration_ms", -5}}},
      {"logs size and drop are not reconciled",
       20,
       true,
       1,
       {{"duration_ms", 1}, {"sizes", {{"video", 1000}, {"logs", 20}}}, {"drop", {"logs"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json expected = base;
    expected["sizes"] = {{"video", 1000}};
    // update replaces whole top-level keys, so a case that sets sizes must repeat the video size.
    expected.update(c.expected);
    EXPECT_EQ(encoded(CompleteDetails(1000, c.logsSize, c.dropLogs, c.durationMs, form)), expected);
  }

  UploadForm edited = form;
  edited.folderId = "f";
  edited.visibility = "team";
  // Seconds become whole milliseconds, rounded half away from zero: 0.0625 s is 62.5 ms and
  // encodes as 63, -0.0625 encodes as -63 and 4.0625 as 4063.
  edited.trim = SecondsRange{0.0625, 2.5};
  edited.cuts = std::vector<SecondsRange>{{-0.0625, 1}, {3, 4.0625}};
  json body = encoded(CompleteDetails(10, std::nullopt, false, 5, edited));
  EXPECT_EQ(body["folder"], "f");
  EXPECT_EQ(body["visibility"], "team");
  EXPECT_EQ(body["trim"], (json{{"start_ms", 63}, {"end_ms", 2500}}));
  EXPECT_EQ(body["cuts"],
            json::parse(R"([{"start_ms":-63,"end_ms":1000},{"start_ms":3000,"end_ms":4063}])"));
  // An empty cut list is left out of the body rather than sent as an empty array.
  edited.cuts = std::vector<SecondsRange>{};
  EXPECT_FALSE(encoded(CompleteDetails(10, std::nullopt, false, 5, edited)).contains("cuts"));
  EXPECT_EQ(CompleteDetails(10, std::nullopt, false, 5, edited),
            CompleteDetails(10, std::nullopt, false, 5, edited));
  EXPECT_FALSE(CompleteDetails(10, std::nullopt, false, 5, edited) ==
               CompleteDetails(10, std::nullopt, false, 6, edited));
}

TEST(CompleteDetailsTest, BoundsWithoutAMillisecondValueAreClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  using Trim = CompleteDetails::Trim;
  // Infinities clamp to the int64 extremes; NaN has no order and becomes 0.
  EXPECT_EQ(Trim::fromSeconds({-inf, inf}), (Trim{INT64_MIN, INT64_MAX}));
  EXPECT_EQ(Trim::fromSeconds({1e300, std::nan("")}), (Trim{INT64_MAX, 0}));
}

TEST(FinalFileTest, VideoAndImageForms) {
  // The 61000 becomes the duration and the 5000000 the byte count of a video/mp4 file in the video
  // role.
  EXPECT_EQ(FinalFile::video(FinalVideo{61000, 5000000}),
            FinalFile("video", "video/mp4", 5000000, 61000));
  FinalFile image = FinalFile::image("image/png", 10);
  EXPECT_EQ(image.role(), "image");
  EXPECT_EQ(image.durationMs(), std::nullopt);
  // Content types compare by canonical equivalence, so a precomposed é and a decomposed é are
  // equal.
  EXPECT_EQ(FinalFile("video", "caf\u00e9", 1, {}), FinalFile("video", "cafe\u0301", 1, {}));
}

TEST(CreatedRecordingTest, DecodesOrRefusesTheWholeReply) {
  const std::string slot =
      R"("uploads":{"video":{"url":"https://u.test/v?sig=1","chunk_bytes":5}})";
  // As the service client hands it over: keys converted from snake_case.
  auto decode = [](const std::string& text) {
    // Keys are converted from snake_case first, so chunk_bytes reaches the slot decoder as
    // chunkBytes.
    return CreatedRecording::decode(convertFromSnakeCase(json::parse(text)));
  };
  // Unknown keys such as more are ignored.
  CreatedRecording created =
      decode(R"({"id":"r","share_url":"https://s.test/r","more":[1],)" + slot + "}");
  EXPECT_EQ(created.id(), "r");
  EXPECT_EQ(created.uploads().at("video"), (UploadSlot{"https://u.test/v?sig=1", 5}));

  // Each text lacks or spoils one part: no uploads, no share_url, an empty share link, a relative
  // slot URL, a javascript: scheme, a chunk size given as text, and uploads given as a list.
  const std::vector<std::string> refused = {
      R"({"id":"r","share_url":"https://s.test/r"})",
      R"({"id":"r",)" + slot + "}",
      R"({"id":"r","share_url":"","uploads":{}})",
      R"({"id":"r","share_url":"https://s.test/r","uploads":{"video":{"url":"/relative"}}})",
      R"({"id":"r","share_url":"https://s.test/r","uploads":{"v":{"url":"javascript:x","chunk_bytes":1}}})",
      R"({"id":"r","share_url":"https://s.test/r","uploads":{"v":{"url":"http://a.test/","chunk_bytes":"1"}}})",
      R"({"id":"r","share_url":"https://s.test/r","uploads":[]})",
  };
  for (const std::string& text : refused) {
    EXPECT_THROW(decode(text), DecodingError) << text;
  }
}

}  // namespace
}  // namespace orvex
