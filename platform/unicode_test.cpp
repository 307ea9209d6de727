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

TEST(UnicodeTest, ConvertsBetweenUTF8AndUTF16ReplacingWhatIsInvalid) {
  // Runs of ASCII are copied in blocks of 16; the cases put other text before, inside and after
  // such blocks.
  const std::string ascii(37, 'a');
  struct Case {
    Bytes utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {{}, u""},
      {toBytes(ascii), std::u16string(37, u'a')},
      {toBytes("é" + ascii + "€𝄞" + ascii),
       u"é" + std::u16string(37, u'a') + u"€𝄞" + std::u16string(37, u'a')},
      {toBytes(ascii + "\xff" + ascii),
       std::u16string(37, u'a') + u"\uFFFD" + std::u16string(37, u'a')},
      {{0xE2, 0x82, 'b', 0xC0, 0xAF}, u"\uFFFDb\uFFFD\uFFFD"},
      {{'x', 0x00, 'y'}, std::u16string(u"x\0y", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16FromUTF8Lossy(c.utf8), c.utf16) << asText(c.utf8);
    // Back again gives the text with its replacements.
    EXPECT_EQ(utf8FromUTF16Lossy(c.utf16), decodeUTF8Lossy(c.utf8)) << asText(c.utf8);
  }
  // An unpaired surrogate has no UTF-8 form.
  std::u16string lone = u"ab";
  lone.insert(1, 1, static_cast<char16_t>(0xD800));
  EXPECT_EQ(utf8FromUTF16Lossy(lone), "a\uFFFDb");
}

}  // namespace
}  // namespace orvex::platform
