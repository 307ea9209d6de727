#include "platform/unicode.hpp"

#include <gtest/gtest.h>

#include "platform/bytes.hpp"

namespace orvex::platform {
namespace {

TEST(UnicodeTest, ComparesByCanonicalEquivalence) {
  EXPECT_TRUE(canonicallyEqual("caf\u00e9", "cafe\u0301"));
  EXPECT_TRUE(canonicallyEqual("\u212b", "\u00c5"));  // Angstrom sign and A with ring
  EXPECT_FALSE(canonicallyEqual("cafe", "caf\u00e9"));
  EXPECT_FALSE(canonicallyEqual("\ufb01", "fi"));  // compatibility only, not canonical
  EXPECT_FALSE(canonicallyEqual("a", "A"));
  EXPECT_TRUE(canonicallyEqual("", ""));
}

TEST(UnicodeTest, DecodesInvalidUTF8WithReplacementCharacters) {
  struct Case {
    Bytes bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {toBytes("plain é"), "plain é"},
      {{'a', 0xFF, 'b'}, "a\uFFFDb"},
      {{0xE2, 0x82}, "\uFFFD"},                    // truncated sequence: one replacement
      {{0xC0, 0xAF}, "\uFFFD\uFFFD"},              // overlong form: each byte replaced
      {{'x', 0x00, 'y'}, std::string("x\0y", 3)},  // NUL is valid text
  };
  for (const auto& c : cases) EXPECT_EQ(decodeUTF8Lossy(c.bytes), c.text);
}

}  // namespace
}  // namespace orvex::platform
