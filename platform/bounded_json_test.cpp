#include "platform/bounded_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/bytes.hpp"

namespace orvex::platform {
namespace {

// `levels` arrays (or objects under `key`) inside one another around `inner`.
std::string nested(int levels, bool objects, const std::string& inner = "1",
                   const std::string& key = R"("a")") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += objects ? "{" + key + ":" : "[";
  text += inner;
  for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

// `count` small objects in one array, as a long log or reply holds them.
std::string siblings(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + std::string(R"({"a":1})");
  return text + "]";
}

// An object of `count` distinct keys, given in an order unlike their sorted one, then members
// that reuse the first, the last, the ninth and a middle key with new values (objects among
// them), then one new key. The later value of a key wins, in the key's first place.
std::string manyKeys(int count, const std::string& inner = "0") {
  auto name = [](int i) { return "\"k" + std::to_string(i * 7919 % 100'003) + "\""; };
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += (i == 0 ? "" : ",") + name(i) + ":" + std::to_string(i);
  text += "," + name(0) + R"(:{"v":[1]})";
  text += "," + name(count - 1) + ":" + inner;
  text += "," + name(std::min(8, count - 1)) + R"(:"ninth")";
  text += "," + name(count / 2) + R"(:{"v":2})";
  text += "," + name(count / 2) + ":null";
  return text + R"(,"new":true})";
}

struct Case {
  std::string text;
  bool accepted;
};

// Checks one document through every way the reader is called: a string and a byte buffer,
// an iterator pair, both value types. What is accepted must be exactly the value a plain parse
// gives.
void expectRead(const Case& c) {
  const std::string shown = c.text.size() > 80 ? c.text.substr(0, 80) + "..." : c.text;
  SCOPED_TRACE(shown + " (" + std::to_string(c.text.size()) + " bytes)");
  const nlohmann::json fromText = parseBoundedJSON(c.text);
  const auto fromBytes = parseBoundedJSON<nlohmann::ordered_json>(toBytes(c.text));
  const nlohmann::json fromPointers =
      parseBoundedJSON(c.text.data(), c.text.data() + c.text.size());
  ASSERT_EQ(!fromText.is_discarded(), c.accepted);
  ASSERT_EQ(!fromBytes.is_discarded(), c.accepted);
  ASSERT_EQ(!fromPointers.is_discarded(), c.accepted);
  if (c.accepted) {
    EXPECT_EQ(fromText, nlohmann::json::parse(c.text));
    EXPECT_EQ(fromPointers, nlohmann::json::parse(c.text));
    // The ordered value keeps key order and duplicate keys as the library does.
    EXPECT_EQ(fromBytes.dump(), nlohmann::ordered_json::parse(c.text).dump());
  }
}

TEST(BoundedJSON, AcceptsUpToTheDepthLimitAndRefusesDeeperDocumentsAsMalformed) {
  const std::string ok = std::to_string(maxJSONDepth);
  std::string alternating;  // arrays and objects in turn, maxJSONDepth of them
  for (int i = 0; i < maxJSONDepth; ++i) alternating += i % 2 == 0 ? "[" : R"({"k":)";
  std::string alternatingEnd;
  for (int i = maxJSONDepth - 1; i >= 0; --i) alternatingEnd += i % 2 == 0 ? "]" : "}";
  const Case cases[] = {
      {nested(maxJSONDepth - 1, false), true},
      {nested(maxJSONDepth - 1, true), true},
      {nested(maxJSONDepth, false), true},
      {nested(maxJSONDepth, true), true},
      {nested(maxJSONDepth, false, "[]"), false},
      {nested(maxJSONDepth, true, "{}"), false},
      {nested(maxJSONDepth + 1, false), false},
      {nested(maxJSONDepth + 1, true), false},
      {alternating + "0" + alternatingEnd, true},
      {alternating + "[]" + alternatingEnd, false},
      // The last level may hold anything but another container.
      {nested(maxJSONDepth, true, R"("x")"), true},
      {nested(maxJSONDepth, false, "1,2,null,true"), true},
      // Too deep and malformed as well.
      {nested(maxJSONDepth + 1, false).substr(0, maxJSONDepth + 5), false},
      // Deep enough to overflow the stack of any recursive reader.
      {nested(1'000'000, false), false},
      {nested(1'000'000, true), false},
      {std::string(1'000'000, '['), false},
      {std::string(1'000'000, '{'), false},
  };
  for (const Case& c : cases) expectRead(c);
  // What is accepted is parsed whole.
  EXPECT_EQ(parseBoundedJSON(nested(maxJSONDepth, true)).dump(), nested(maxJSONDepth, true));
}

TEST(BoundedJSON, CountsOnlyTheBracketsOutsideStringsAndKeys) {
  // Each text is one JSON string (as written in the document) holding brackets, braces,
  // quotes or backslashes that a careless count would take for nesting or for the string's end.
  const std::string texts[] = {
      R"("[[{{")",     R"("]]}}")",   R"("\"[[")",        R"("]]\"")",
      R"("a\\")",      R"("\\")",     R"("\\\"]]\\")",    R"("\\\\")",
      R"("\u0022]]")", R"("\u005c")", R"("[\"{\\\"}\\")", R"("")",
      R"("\"")",       R"("\\\"")",   R"("}")",           R"("/\/\b\f\n\r\t")",
  };
  std::vector<Case> cases;
  for (const std::string& s : texts) {
    // A string before a nest: the nest's depth decides.
    cases.push_back({"[" + s + "," + nested(maxJSONDepth - 1, false) + "]", true});
    cases.push_back({"[" + s + "," + nested(maxJSONDepth, false) + "]", false});
    // The same string as a key before the nest.
    cases.push_back({"{" + s + ":" + nested(maxJSONDepth - 1, true) + "}", true});
    cases.push_back({"{" + s + ":" + nested(maxJSONDepth, true) + "}", false});
    // The string innermost, and as the key of every level.
    cases.push_back({nested(maxJSONDepth, false, s), true});
    cases.push_back({nested(maxJSONDepth, true, s, s), true});
    cases.push_back({nested(maxJSONDepth + 1, true, s, s), false});
    // A string with what follows it in the same array after it.
    cases.push_back({nested(maxJSONDepth - 1, false, "[" + s + "," + s + "]"), true});
    cases.push_back({nested(maxJSONDepth - 1, false, "[" + s + ",[" + s + "]]"), false});
  }
  for (const Case& c : cases) expectRead(c);
}

TEST(BoundedJSON, ReadsWhatTheLibraryReadsAndRefusesWhatItRefuses) {
  const Case cases[] = {
      // Many siblings.
      {siblings(100'000), true},
      {"{" + std::string(R"("k":{},)") + R"("a":[1,{"b":null}],"k":"again"})", true},
      {R"({"b":1,"a":2,"b":3})", true},
      // Key order and repeated keys in objects of every size around the point where members
      // start to be looked up by key, nested in one another and in arrays.
      {manyKeys(1), true},
      {manyKeys(7), true},
      {manyKeys(8), true},
      {manyKeys(9), true},
      {manyKeys(10), true},
      {manyKeys(3000), true},
      {manyKeys(20, manyKeys(9, manyKeys(3000))), true},
      {"[" + manyKeys(9) + "," + manyKeys(50, "[" + manyKeys(12) + "]") + "]", true},
      {R"({"a":{"x":1,"y":2},"a":{"y":3}})", true},
      // Top-level scalars and surrounding white space.
      {"1", true},
      {"-1.5e3", true},
      {"18446744073709551616", true},
      {R"("x")", true},
      {"null", true},
      {"true", true},
      {" \t\r\n7 \n", true},
      {"[]", true},
      {"{}", true},
      {"\xEF\xBB\xBF{}", true},
      {R"(["\ud83d\ude00","é"])", true},
      // The library takes a NUL byte for the end of the text.
      {std::string("[1]\0", 4), true},
      {std::string("[1]\0 x", 6), true},
      {std::string("[1,\0]", 5), false},
      // Not JSON.
      {"", false},
      {"   ", false},
      {"[1,]", false},
      {R"({"a"})", false},
      {R"({"a":1,})", false},
      {"[1 2]", false},
      {"[1]]", false},
      {"]", false},
      {"}", false},
      {"[}", false},
      {"{]", false},
      {"{a:1}", false},
      {"'a'", false},
      {"nul", false},
      {"NaN", false},
      {"01", false},
      {"-", false},
      {"1e400", false},
      {R"("\x")", false},
      {"\"a\nb\"", false},
      {"\"\xff\"", false},
      {R"("\ud800")", false},
      {"[1] x", false},
      {"{}{}", false},
      {"/* c */ 1", false},
      // Cut short.
      {"[1,", false},
      {R"({"a":)", false},
      {R"({"a")", false},
      {R"("abc)", false},
      {R"("abc\")", false},
      {"tru", false},
      {siblings(1000).substr(0, 3000), false},
  };
  for (const Case& c : cases) expectRead(c);
  // Every proper beginning of a document is cut short.
  const std::string whole = R"({"a":[1,"x\"]",{"b":null,"c\\":[true,-2.5e-3]}],"d":{}})";
  expectRead({whole, true});
  for (std::size_t n = 0; n < whole.size(); ++n) expectRead({whole.substr(0, n), false});
}

}  // namespace
}  // namespace orvex::platform
