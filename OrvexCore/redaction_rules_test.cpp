/*
 * Checks RedactionRules decoding against a table of JSON texts, where nullopt stands for a
 * DecodingError, and checks that comparison is exact and order-sensitive.
 */
#include "OrvexCore/redaction_rules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"

namespace orvex {
namespace {

// Maps DecodingError to nullopt so each case compares one optional; any other exception escapes
// and fails the test.
std::optional<RedactionRules> decode(const std::string& text) {
  try {
    return nlohmann::json::parse(text).get<RedactionRules>();
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

TEST(RedactionRulesTest, Decodes) {
  struct Case {
    std::string json;
    std::optional<RedactionRules> expected;
  };
  // A missing, null or non-array field, a non-string item or a non-object root each give nullopt;
  // an extra key is ignored, and duplicates and order are kept.
  const std::vector<Case> cases = {
      {R"({"fields":[],"headers":[]})", RedactionRules{}},
      {R"({"fields":["b","a","a"],"headers":["Cookie"],"extra":true})",
       RedactionRules{{"b", "a", "a"}, {"Cookie"}}},
      {R"({"fields":["a"]})", std::nullopt},
      {R"({"fields":["a"],"headers":null})", std::nullopt},
      {R"({"fields":["a"],"headers":[1]})", std::nullopt},
      {R"({"fields":"a","headers":[]})", std::nullopt},
      {R"(["fields","headers"])", std::nullopt},
  };
  // Streaming the JSON text names the failing case.
  for (const auto& c : cases) EXPECT_EQ(decode(c.json), c.expected) << c.json;
}

TEST(RedactionRulesTest, ComparesNamesExactlyAndInOrder) {
  EXPECT_NE((RedactionRules{{"a", "b"}, {}}), (RedactionRules{{"b", "a"}, {}}));
  EXPECT_NE((RedactionRules{{"token"}, {}}), (RedactionRules{{"Token"}, {}}));
  // Exact texts: a decomposed accent is a different name here.
  EXPECT_NE((RedactionRules{{"caf\u00e9"}, {}}), (RedactionRules{{"cafe\u0301"}, {}}));
  EXPECT_EQ((RedactionRules{{"a"}, {"X"}}), (RedactionRules{{"a"}, {"X"}}));
}

}  // namespace
}  // namespace orvex
