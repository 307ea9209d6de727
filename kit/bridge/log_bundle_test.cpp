/*
 * Tests LogBundle::merge on gzip-encoded JSON written inline. They cover which bundle becomes the
 * base, how sections are gathered and stably sorted by "t", which inputs are skipped, when a lone
 * input passes through unchanged, and how "durationMs" is picked. The helpers encode text as a
 * bundle, decode a result back to JSON (null when absent or undecodable), and list each entry's
 * "id".
 */
#include "kit/bridge/log_bundle.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvexCore/gzip.hpp"

namespace orvex {
namespace {

using Json = nlohmann::ordered_json;

Bytes bundle(std::string_view text) { return *Gzip::encode(asBytes(text)); }

Json unpack(const std::optional<Bytes>& merged) {
  if (!merged) return Json();
  auto text = Gzip::decode(*merged);
  if (!text) return Json();
  return Json::parse(text->begin(), text->end());
}

std::vector<Json> ids(const Json& section) {
  std::vector<Json> out;
  // value() gives null for an entry without an id, so positions still line up.
  for (const auto& entry : section) out.push_back(entry.value("id", Json()));
  return out;
}

TEST(LogBundle, MergesTwoBundlesIntoTheLargerOnesShape) {
  const Bytes a = bundle(R"({"version":2,"console":[{"t":10,"id":"a10"},{"t":30,"id":"a30"},)"
                         R"({"t":50,"id":"a50"}],"durationMs":4000,"page":{"url":"https://a"}})");
  const Bytes b = bundle(R"({"console":[{"t":20,"id":"b20"}],"network":[{"t":5,"id":"n1"},)"
                         R"({"t":1,"id":"n2"}],"durationMs":5000,"page":{"url":"https://b"},)"
                         R"("extra":true})");
  Json merged = unpack(LogBundle::merge(std::vector<Bytes>{a, b}));
  ASSERT_TRUE(merged.is_object());

  // The "t" values 10, 20, 30 and 50 interleave both inputs; network comes only from b and is
  // reordered to n2 (t 1) before n1 (t 5).
  EXPECT_EQ(ids(merged["console"]), (std::vector<Json>{"a10", "b20", "a30", "a50"}));
  EXPECT_EQ(ids(merged["network"]), (std::vector<Json>{"n2", "n1"}));
  // Sections that no input has still appear, as empty arrays.
  for (const char* empty : {"websocket", "actions", "navigations"}) {
    ASSERT_TRUE(merged.contains(empty)) << empty;
    EXPECT_EQ(merged[empty], Json::array()) << empty;
  }
  // The larger of 4000 and 5000, even though b is not the base.
  EXPECT_EQ(merged["durationMs"], 5000);
  // Three entries each: the earlier input is the base, so its other members win.
  EXPECT_EQ(merged["version"], 2);
  EXPECT_EQ(merged["page"]["url"], "https://a");
  EXPECT_FALSE(merged.contains("extra"));
  // Entries pass through whole.
  EXPECT_EQ(merged["console"][1], Json::parse(R"({"t":20,"id":"b20"})"));
}

TEST(LogBundle, ReturnsTheOnlyUsableInputByteForByte) {
  const Bytes valid = bundle(R"({"console":[{"t":9},{"t":1}], "note" : "unsorted, no duration"})");
  Bytes badCrc = bundle(R"({"console":[]})");
  // This flips a bit of the CRC in the gzip trailer, so the data is intact and only the checksum
  // check rejects it.
  badCrc[badCrc.size() - 8] ^= 1;
  // Each of these fails differently: not gzip, an array at the top level, malformed JSON, a bad
  // CRC, a number, and empty bytes.
  const std::vector<Bytes> inputs = {toBytes("not gzip at all"),
                                     bundle(R"([{"console":[]}])"),
                                     bundle("{not json"),
                                     badCrc,
                                     bundle("42"),
                                     valid,
                                     Bytes{}};
  auto merged = LogBundle::merge(inputs);
  ASSERT_TRUE(merged);
  // The spacing and unsorted entries in valid would not survive re-encoding, so equality shows it
  // came back untouched.
  EXPECT_EQ(*merged, valid);

  EXPECT_FALSE(LogBundle::merge({}));
  EXPECT_FALSE(LogBundle::merge(std::vector<Bytes>{inputs[0], inputs[1], inputs[3]}));
}

TEST(LogBundle, SkipsDocumentsNestedTooDeeplyToCopy) {
  // Deep enough to overflow the stack if copied or serialised recursively.
  const std::string deep =
      R"({"console":[{"t":1}],"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  const std::string shallow =
      R"({"console":[{"t":2}],"x":)" + std::string(500, '[') + std::string(500, ']') + "}";
  const Bytes other = bundle(R"({"console":[{"t":3}]})");
  // The deep document is skipped, so other is the lone usable input and comes back unchanged.
  EXPECT_EQ(LogBundle::merge(std::vector<Bytes>{bundle(deep), other}), other);
  Json merged = unpack(LogBundle::merge(std::vector<Bytes>{bundle(shallow), other}));
  // 500 levels of nesting are accepted, so both console entries are merged.
  EXPECT_EQ(merged["console"].size(), 2u);
}

TEST(LogBundle, SortsStablyAndTreatsMissingTimesAsZero) {
  const Bytes a = bundle(R"({"actions":[{"t":5,"id":"a1"},{"id":"a2"},{"t":-1,"id":"a3"}]})");
  const Bytes b =
      bundle(R"({"actions":[{"t":5,"id":"b1"},{"t":"7","id":"b2"},{"t":0.5,"id":"b3"}]})");
  Json merged = unpack(LogBundle::merge(std::vector<Bytes>{a, b}));
  // In order: a3 has t -1; a2 (no t) and b2 (t a string) both sort as 0, with a2 first by input
  // order; b3 has 0.5; a1 and b1 tie at 5 and keep input order.
  EXPECT_EQ(ids(merged["actions"]), (std::vector<Json>{"a3", "a2", "b2", "b3", "a1", "b1"}));
}

TEST(LogBundle, SectionsWithANonObjectCountForTheBaseButAreNotMerged) {
  // A's console holds a number, so none of A's console entries is merged, yet its four
  // elements make A the base.
  const Bytes a = bundle(R"({"from":"A","console":[1,{"t":1,"id":"a"},{"t":2},{"t":3}],)"
                         R"("navigations":[{"t":4,"id":"nav"}]})");
  const Bytes b = bundle(R"({"from":"B","console":[{"t":2,"id":"b"}],"network":"oops"})");
  Json merged = unpack(LogBundle::merge(std::vector<Bytes>{a, b}));
  // A counts 5 entries (four console elements and one navigation) against B's 1, because B's
  // network is not an array.
  EXPECT_EQ(merged["from"], "A");
  EXPECT_EQ(ids(merged["console"]), (std::vector<Json>{"b"}));
  EXPECT_EQ(ids(merged["navigations"]), (std::vector<Json>{"nav"}));
  EXPECT_EQ(merged["network"], Json::array());
}

TEST(LogBundle, TakesTheLargestNumericDurationOrKeepsTheBases) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    Json expected;  // null: no "durationMs" member at all
  };
  // In the last two cases a's one console entry makes it the base: its "long" is kept when b's [1]
  // is not numeric, and no member appears when b's is null.
  const Case cases[] = {
      {"largest wins", R"({"durationMs":4000.5})", R"({"durationMs":4000})", 4000.5},
      {"numbers beat text", R"({"durationMs":"long"})", R"({"durationMs":12})", 12},
      {"none numeric keeps the base's", R"({"durationMs":"long","console":[{}]})",
       R"({"durationMs":[1]})", "long"},
      {"none at all stays absent", R"({"console":[{}]})", R"({"durationMs":null})", nullptr},
  };
  for (const auto& c : cases) {
    Json merged = unpack(LogBundle::merge(std::vector<Bytes>{bundle(c.a), bundle(c.b)}));
    ASSERT_TRUE(merged.is_object()) << c.name;
    if (c.expected.is_null()) {
      EXPECT_FALSE(merged.contains("durationMs")) << c.name;
    } else {
      EXPECT_EQ(merged["durationMs"], c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvex
