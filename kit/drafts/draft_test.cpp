/*
 * Tests the draft.json codec: which texts decodeDraft accepts or refuses, that encodeDraft writes
 * compact JSON with only known keys, and that createdAt round-trips bit for bit. It also checks
 * that encoding refuses non-finite numbers, that equality uses canonical Unicode equivalence, and
 * that canRetry and the DraftKind raw values behave as expected. Most cases patch kFullDraft with
 * a JSON merge patch, so each invalid text differs from a valid file in only one part.
 */
#include "kit/drafts/draft.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace orvex {
namespace {

// The upper-case form of the id; decoding the lower-case spelling must give this same string back.
constexpr const char* kId = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

// A draft.json with every optional part filled in.
const std::string kFullDraft = R"({
  "id": "3F2504E0-4F89-41D3-9A0C-0305E82C3301",
  "createdAt": 726842096.123456,
  "kind": "screenshot",
  "title": "Checkout — Jan 12, 2024",
  "sourceName": "Checkout",
  "durationMs": 0,
  "upload": {
    "recordingId": "rec_1",
    "shareURL": "https://orvex.example/r/rec_1",
    "uploads": {"image": {"url": "https://up.example/u/1?sig=abc", "chunkBytes": 1048576},
                "logs": {"url": "https://up.example/u/2", "chunkBytes": 0}},
    "done": ["image"],
    "form": {"workspaceId": "ws", "folderId": "f1", "visibility": "team", "title": "Bug",
             "description": "", "trim": [3, 12.5], "cuts": [[4, 5], [6.25, 6.25]],
             "marks": [{"box": {"_0": [[10, 20], [40, 30]], "color": "blue", "width": 4}}]}
  },
  "live": {"recordingId": "rec_0", "shareURL": "https://orvex.example/r/rec_0",
           "upload": {"url": "https://up.example/u/0", "chunkBytes": 4096},
           "workspaceId": "ws"}
})";

// The full draft with one part of it replaced by `patch` (a JSON merge patch).
std::string patched(const char* patch) {
  nlohmann::json json = nlohmann::json::parse(kFullDraft);
  // In a merge patch, null removes a key and objects merge key by key, so "title":null deletes the
  // title and {"upload":{"done":null}} drops only done.
  json.merge_patch(nlohmann::json::parse(patch));
  return json.dump();
}

// Only the required keys; extra is inserted before the closing brace and must begin with a comma.
std::string minimal(const char* extra = "") {
  return std::string(R"({"id":")") + kId +
         R"(","createdAt":1,"title":"t","sourceName":"s","durationMs":7)" + extra + "}";
}

TEST(Draft, DecodesValidFiles) {
  struct Case {
    const char* name;
    std::string text;
    void (*check)(const Draft&);
  };
  const Case cases[] = {
      {"full", kFullDraft,
       [](const Draft& d) {
         EXPECT_EQ(d.kind, DraftKind::screenshot);
         ASSERT_TRUE(d.upload);
         EXPECT_EQ(d.upload->uploads.at("image").chunkBytes, 1048576);
         EXPECT_EQ(d.upload->form.trim, (SecondsRange{3, 12.5}));
         ASSERT_TRUE(d.upload->form.cuts);
         EXPECT_EQ(d.upload->form.cuts->size(), 2u);
         ASSERT_TRUE(d.upload->form.marks);
         EXPECT_EQ(d.upload->form.marks->front(),
                   Mark(Mark::Box{{{10, 20}, {40, 30}}, MarkColor::blue, 4}));
         ASSERT_TRUE(d.live);
         // The full text's live object has no logs key, so logs stays empty.
         EXPECT_FALSE(d.live->logs);
       }},
      {"kind missing reads as video", minimal(),
       [](const Draft& d) {
         EXPECT_EQ(d.kind, DraftKind::video);
         // A durationMs of 7 is read as given, even with no kind.
         EXPECT_EQ(d.durationMs, 7);
         EXPECT_FALSE(d.upload);
         EXPECT_FALSE(d.live);
       }},
      {"kind null reads as video", minimal(R"(,"kind":null)"),
       [](const Draft& d) { EXPECT_EQ(d.kind, DraftKind::video); }},
      {"upload and live null", minimal(R"(,"upload":null,"live":null)"),
       [](const Draft& d) { EXPECT_FALSE(d.upload || d.live); }},
      {"lower-case id", patched(R"({"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})"),
       [](const Draft& d) { EXPECT_EQ(d.id.string(), kId); }},
      {"unknown keys ignored", patched(R"({"color":"red","upload":{"extra":1}})"),
       [](const Draft& d) { EXPECT_TRUE(d.upload); }},
      {"whole number written with a fraction", patched(R"({"durationMs":2.0})"),
       [](const Draft& d) { EXPECT_EQ(d.durationMs, 2); }},
      {"largest 64-bit integer", patched(R"({"durationMs":9223372036854775807})"),
       [](const Draft& d) { EXPECT_EQ(d.durationMs, std::numeric_limits<std::int64_t>::max()); }},
      {"live with logs",
       patched(R"({"live":{"logs":{"url":"https://up.example/l","chunkBytes":-1}}})"),
       [](const Draft& d) { EXPECT_EQ(d.live->logs->chunkBytes, -1); }},
  };
  // Each case must decode, and then its own check runs on the result.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto draft = decodeDraft(c.text);
    ASSERT_TRUE(draft);
    c.check(*draft);
  }
}

TEST(Draft, RefusesInvalidFiles) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text is a valid file with one thing changed: a type, a range, an id one digit short, or a
  // value one past the 64-bit maximum.
  const Case cases[] = {
      {"not JSON", "{"},
      {"trailing text", minimal() + "x"},
      {"not an object", "[]"},
      {"unknown kind", patched(R"({"kind":"audio"})")},
      {"kind in other case", patched(R"({"kind":"Video"})")},
      {"title missing", patched(R"({"title":null})")},
      {"title a number", patched(R"({"title":5})")},
      {"fractional duration", patched(R"({"durationMs":1.5})")},
      {"duration beyond 64 bits", patched(R"({"durationMs":9223372036854775808})")},
      {"duration as text", patched(R"({"durationMs":"7"})")},
      {"id no UUID", patched(R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C330"})")},
      {"createdAt as text", patched(R"({"createdAt":"2024-01-01"})")},
      {"upload without done", patched(R"({"upload":{"done":null}})")},
      {"share URL that does not parse", patched(R"({"upload":{"shareURL":"https://a b"}})")},
      {"empty slot URL", patched(R"({"live":{"upload":{"url":""}}})")},
      {"fractional chunk size", patched(R"({"live":{"upload":{"chunkBytes":1.5}}})")},
      {"trim reversed", patched(R"({"upload":{"form":{"trim":[12.5,3]}}})")},
      {"trim of one number", patched(R"({"upload":{"form":{"trim":[3]}}})")},
      {"trim of three numbers", patched(R"({"upload":{"form":{"trim":[1,2,3]}}})")},
      {"cut reversed", patched(R"({"upload":{"form":{"cuts":[[1,2],[5,4]]}}})")},
      {"optional text of wrong type", patched(R"({"upload":{"form":{"folderId":5}}})")},
      {"optional slot of wrong type", patched(R"({"live":{"logs":"none"}})")},
      {"live without its slot", patched(R"({"live":{"upload":null}})")},
      {"mark with two cases", patched(R"({"upload":{"form":{"marks":[{"blur":{"_0":[[0,0],[1,1]]},
                                               "crop":{"_0":[[0,0],[1,1]]}}]}}})")},
      {"marks not a list", patched(R"({"upload":{"form":{"marks":{}}}})")},
      {"uploads not an object", patched(R"({"upload":{"uploads":[]}})")},
  };
  for (const auto& c : cases) {
    // Both entry points must agree: the optional form is empty, and the throwing form throws
    // DraftCodingError.
    EXPECT_FALSE(decodeDraft(c.text)) << c.name;
    EXPECT_THROW(decodeDraftOrThrow(c.text), DraftCodingError) << c.name;
  }
}

// Collects only top-level keys; nested objects are not searched.
std::set<std::string> keysOf(const std::string& text) {
  std::set<std::string> keys;
  const nlohmann::json json = nlohmann::json::parse(text);
  for (const auto& [key, value] : json.items()) keys.insert(key);
  return keys;
}

TEST(Draft, NewDraftWritesExactlyItsKeysCompactly) {
  Draft draft = *decodeDraft(minimal());
  const std::string text = encodeDraft(draft);
  EXPECT_EQ(keysOf(text), (std::set<std::string>{"id", "createdAt", "kind", "title", "sourceName",
                                                 "durationMs"}));
  // No spaces or newlines appear anywhere, so the output is compact.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  // kind is written even though the input omitted it, as the default video.
  EXPECT_EQ(nlohmann::json::parse(text)["kind"], "video");
  EXPECT_EQ(nlohmann::json::parse(text)["id"], kId);
}

TEST(Draft, RoundTripsAndDropsUnknownKeys) {
  const std::string text =
      patched(R"({"color":"red","id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301"})");
  Draft draft = *decodeDraft(text);
  const std::string written = encodeDraft(draft);
  EXPECT_EQ(decodeDraft(written), draft);
  // An unknown key is dropped on write, and the lower-case id comes back upper-case.
  EXPECT_EQ(keysOf(written).count("color"), 0u);
  EXPECT_EQ(nlohmann::json::parse(written)["id"], kId);
  // Absent optionals stay absent: never written as null.
  EXPECT_EQ(written.find("null"), std::string::npos);
  // The absent logs slot is left out of live, not written as null.
  EXPECT_FALSE(nlohmann::json::parse(written)["live"].contains("logs"));
}

TEST(Draft, CreatedAtReadsBackBitForBit) {
  const double values[] = {
      726842096.123456, std::nextafter(726842096.0, 1e10),  0.1,    -978307200.5,
      1e-300,           std::numeric_limits<double>::max(), 5e-324,
  };
  // The values include a subnormal, the largest double, a negative value and the neighbour of an
  // integer. bit_cast compares raw bits, so any rounding on the way would show.
  Draft draft = *decodeDraft(minimal());
  for (double value : values) {
    draft.createdAt = value;
    Draft back = *decodeDraft(encodeDraft(draft));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back.createdAt), std::bit_cast<std::uint64_t>(value))
        << value;
  }
  // A number as another writer put it is kept exactly too.
  Draft read = *decodeDraft(patched(R"({"createdAt":726842096.12345678901})"));
  EXPECT_EQ(decodeDraft(encodeDraft(read))->createdAt, 726842096.12345678901);
}

TEST(Draft, EncodingRefusesNumbersThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Draft base = *decodeDraft(kFullDraft);
  struct Case {
    const char* name;
    void (*spoil)(Draft&, double, double);
  };
  // createdAt is spoiled with negative infinity; the other cases use NaN or infinity inside the
  // form.
  const Case cases[] = {
      {"trim",
       [](Draft& d, double n, double) {
         d.upload->form.trim = SecondsRange{n, n};
       }},
      {"cut",
       [](Draft& d, double, double i) {
         d.upload->form.cuts->push_back({0, i});
       }},
      {"mark",
       [](Draft& d, double n, double) {
         d.upload->form.marks->push_back(Mark::Box{{}, MarkColor::red, n});
       }},
      {"createdAt", [](Draft& d, double, double i) { d.createdAt = -i; }},
  };
  for (const auto& c : cases) {
    Draft draft = base;
    c.spoil(draft, nan, inf);
    try {
      encodeDraft(draft);
      ADD_FAILURE() << c.name << " was encoded";
    } catch (const DraftCodingError& error) {
      // The error's kind says it failed in encoding, which tells it apart from a refused decode.
      EXPECT_EQ(error.kind(), DraftCodingError::Kind::encoding) << c.name;
    }
  }
  // A NaN range equals nothing, not even itself.
  Draft withNan = base;
  withNan.upload->form.trim = SecondsRange{nan, 1};
  // Because NaN compares unequal to itself, a draft holding it is not equal even to itself.
  EXPECT_NE(withNan, withNan);
}

TEST(Draft, EqualityComparesTextsByCanonicalEquivalence) {
  const Draft a = *decodeDraft(kFullDraft);
  const Draft b = *decodeDraft(kFullDraft);
  EXPECT_EQ(a, b);

  Draft composed = a;
  Draft decomposed = a;
  composed.title = "Caf\u00e9";
  decomposed.title = "Cafe\u0301";
  composed.upload->form.description = "\u00c5";
  decomposed.upload->form.description = "A\u030a";
  composed.upload->done = {"r\u00e9le"};
  decomposed.upload->done = {"re\u0301le"};
  // Precomposed and decomposed spellings count as equal in the title, the description and the done
  // list.
  EXPECT_EQ(composed, decomposed);

  decomposed.title = "Cafe";
  // Dropping the combining accent changes the text, so the drafts differ.
  EXPECT_NE(composed, decomposed);

  // URLs compare by their text, so escaping makes them differ.
  Draft escaped = a;
  // The same address with a percent escape compares unequal, because URLs are compared by their
  // text.
  escaped.upload->shareURL = "https://orvex.example/r/rec%5F1";
  EXPECT_NE(a, escaped);

  Draft renamedRole = a;
  renamedRole.upload->uploads["video"] = renamedRole.upload->uploads.at("logs");
  renamedRole.upload->uploads.erase("logs");
  // The same slot under another key makes the drafts differ, so keys count, not just values.
  EXPECT_NE(a, renamedRole);
}

TEST(Draft, CanRetryOnlyWithTheSameFormAndAFinalFile) {
  const UploadState upload = decodeDraft(kFullDraft)->upload.value();
  UploadForm otherMarks = upload.form;
  // Adds a blur mark, so the marks no longer match.
  otherMarks.marks->push_back(Mark::Blur{{{0, 0}, {5, 5}}});
  UploadForm otherFolder = upload.form;
  otherFolder.folderId.reset();
  UploadState accented = upload;
  accented.form.title = "Caf\u00e9";
  UploadForm decomposedTitle = accented.form;
  decomposedTitle.title = "Cafe\u0301";
  struct Case {
    const char* name;
    std::optional<UploadState> upload;
    bool finalExists;
    std::optional<UploadForm> form;
    bool expected;
  };
  // canRetry holds only with upload state, an existing final file and a form equal to the stored
  // one; equality is canonical, so a decomposed title still matches.
  const Case cases[] = {
      {"no upload state", std::nullopt, true, upload.form, false},
      {"final file missing", upload, false, upload.form, false},
      {"no form", upload, true, std::nullopt, false},
      {"marks differ", upload, true, otherMarks, false},
      {"folder differs", upload, true, otherFolder, false},
      {"equal form", upload, true, upload.form, true},
      {"canonically equal form", accented, true, decomposedTitle, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canRetry(c.upload, c.finalExists, c.form), c.expected) << c.name;
  }
}

TEST(DraftKind, RawValues) {
  EXPECT_EQ(draftKindFromRawValue("video"), DraftKind::video);
  EXPECT_EQ(draftKindFromRawValue("screenshot"), DraftKind::screenshot);
  // Matching is case-sensitive, and an empty text has no kind.
  EXPECT_FALSE(draftKindFromRawValue("Screenshot"));
  EXPECT_FALSE(draftKindFromRawValue(""));
  EXPECT_EQ(rawValue(DraftKind::screenshot), "screenshot");
  EXPECT_EQ(rawValue(DraftKind::video), "video");
}

}  // namespace
}  // namespace orvex
