#include "platform/bounded_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/bytes.hpp"

namespace orvex::platform {
namespace {

// `levels` arrays (or objects under the key "a") inside one another around a 1.
std::string nested(int levels, bool objects) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += objects ? R"({"a":)" : "[";
  text += "1";
  for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(BoundedJSON, RefusesDocumentsNestedDeeperThanTheLimitAsMalformed) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(maxJSONDepth, false), true},
      {nested(maxJSONDepth, true), true},
      {nested(maxJSONDepth + 1, false), false},
      {nested(maxJSONDepth + 1, true), false},
      // Deep enough to overflow the stack of any recursive reader.
      {nested(1'000'000, false), false},
      {std::string(1'000'000, '['), false},
      {"[[1],{\"a\":[]}]", true},
      {"[1,", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto size = c.text.size();
    EXPECT_EQ(!parseBoundedJSON(c.text).is_discarded(), c.accepted) << size;
    EXPECT_EQ(!parseBoundedJSON<nlohmann::ordered_json>(toBytes(c.text)).is_discarded(), c.accepted)
        << size;
  }
  // What is accepted is parsed whole.
  EXPECT_EQ(parseBoundedJSON(nested(maxJSONDepth, true)).dump(), nested(maxJSONDepth, true));
}

}  // namespace
}  // namespace orvex::platform
