/*
 * Checks character splitting and the first-scalar property tests against tables of texts and
 * expected results, each failure reporting its input.
 */
#include "platform/characters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvex::platform {
namespace {

TEST(CharactersTest, SplitsIntoUserPerceivedCharacters) {
  struct Case {
    std::string text;
    std::vector<std::string> characters;
  };
  // The cases cover plain letters, a letter with a combining mark, two flags, a zero-width-joiner
  // sequence, CR LF and an invalid byte, which must come back as a one-byte view of its own.
  const std::vector<Case> cases = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"e\u0301x", {"e\u0301", "x"}},  // combining accent
      {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA",
       {"\U0001F1EB\U0001F1F7", "\U0001F1E9\U0001F1EA"}},
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467!",
       {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "!"}},
      {"a\r\nb", {"a", "\r\n", "b"}},
      {"\xFF"
       "a",
       {"\xFF", "a"}},  // an invalid byte is one character and stays as it was
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view character : characters(c.text)) got.emplace_back(character);
    EXPECT_EQ(got, c.characters) << c.text;
  }
  EXPECT_EQ(prefixCharacters("e\u0301e\u0301e\u0301", 2), "e\u0301e\u0301");
  EXPECT_EQ(prefixCharacters("abc", 5), "abc");
  EXPECT_EQ(prefixCharacters("abc", 0), "");
}

TEST(CharactersTest, ReadsLetterAndNumberPropertiesOfTheFirstScalar) {
  struct Case {
    std::string character;
    bool alphabetic, numeric;
  };
  const std::vector<Case> cases = {
      {"a", true, false},      {"\u00E9", true, false}, {"e\u0301", true, false},
      {"\u0416", true, false}, {"\u4E2D", true, false}, {"7", false, true},
      {"\u0663", false, true}, {"\u00BD", false, true}, {"\u2163", true, true},
      {"-", false, false},     {" ", false, false},     {"\u0301", false, false},
      {"", false, false},      {"\xFF", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(startsWithAlphabetic(c.character), c.alphabetic) << c.character;
    EXPECT_EQ(startsWithNumeric(c.character), c.numeric) << c.character;
  }
}

}  // namespace
}  // namespace orvex::platform
