/*
 * Tests PushDestination::parse against one service host, along with the screen raw-value mapping
 * and equality. Each table row pairs a text with its expected destination, or none. The helpers
 * build the expected values; url() dereferences the parse result, so it may only be given texts
 * that parse.
 */
#include "kit/service/push_destination.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orvex {
namespace {

using Screen = PushDestination::Screen;

PushDestination report(std::string identifier) {
  return PushDestination{PushDestination::Report{std::move(identifier)}};
}
PushDestination card(std::int64_t number) { return PushDestination{PushDestination::Card{number}}; }
PushDestination url(std::string text) { return PushDestination{*platform::URL::parse(text)}; }

// Reports accept both forms of the same identifier, keeping each as written, and letters and
// number characters of other scripts. Slash, space, dot, percent escape, plus, no-break space, an
// emoji and an invalid byte are rejected. A combining mark is rejected after "-" or at the start,
// since the character it forms then does not start with a letter or number. Screens need the exact
// raw value. "screen:report" falls through to screens, where "report" is not a screen, and a
// combining mark right after "screen:" stops the prefix from matching.
TEST(PushDestinationTest, ParsesDestinationTexts) {
  struct Case {
    std::string text;
    std::optional<PushDestination> destination;
  };
  // URLs may carry a port, query, fragment or user information before the host. They are rejected
  // for http, an uppercase scheme, other schemes, a host differing in case, a subdomain or suffix,
  // a host named only inside user information, fragment or query, a percent-encoded dot, an empty
  // host, missing slashes, or a space. Card numbers allow a sign and leading zeros, from INT64_MIN
  // to INT64_MAX. One past either bound, a lone or doubled sign, whitespace, hex, a decimal point
  // or a non-ASCII digit all fail.
  const std::vector<Case> cases = {
      // Reports: letters and numbers of any script, "-" and "_".
      {"screen:report/AbC-12_x", report("AbC-12_x")},
      {"screen:report/caf\u00E9", report("caf\u00E9")},
      {"screen:report/cafe\u0301", report("cafe\u0301")},
      {"screen:report/\u0416\u0443\u043A-\u4E2D\u6587", report("\u0416\u0443\u043A-\u4E2D\u6587")},
      {"screen:report/\u0663\u0664\u0665", report("\u0663\u0664\u0665")},
      {"screen:report/\u0967\u00BD\u2163", report("\u0967\u00BD\u2163")},
      {"screen:report/", std::nullopt},
      {"screen:report/ab/cd", std::nullopt},
      {"screen:report/a b", std::nullopt},
      {"screen:report/a.b", std::nullopt},
      {"screen:report/a%20b", std::nullopt},
      {"screen:report/a+b", std::nullopt},
      {"screen:report/a\u00A0b", std::nullopt},
      {"screen:report/a-\u0301", std::nullopt},
      {"screen:report/\u0301a", std::nullopt},
      {"screen:report/\U0001F600", std::nullopt},
      {"screen:report/a\xFF", std::nullopt},
      // Screens, by their exact raw values.
      {"screen:record", PushDestination{Screen::record}},
      {"screen:library", PushDestination{Screen::library}},
      {"screen:links", PushDestination{Screen::links}},
      {"screen:settings", PushDestination{Screen::settings}},
      {"screen:taps", PushDestination{Screen::taps}},
      {"screen:safari-logs", PushDestination{Screen::safariLogs}},
      {"screen:Library", std::nullopt},
      {"screen:safariLogs", std::nullopt},
      {"screen:", std::nullopt},
      {"screen:report", std::nullopt},
      {"screen:library/", std::nullopt},
      {"screen:library\u0301", std::nullopt},
      {"screen:\u0301library", std::nullopt},
      {" screen:library", std::nullopt},
      // Pages of the service's own site, and only those.
      {"url:https://orvex.test/r/abc", url("https://orvex.test/r/abc")},
      {"url:https://orvex.test", url("https://orvex.test")},
      {"url:https://orvex.test:8443/r?x=1#y", url("https://orvex.test:8443/r?x=1#y")},
      {"url:https://me@orvex.test/r", url("https://me@orvex.test/r")},
      {"url:http://orvex.test/r/abc", std::nullopt},
      {"url:HTTPS://orvex.test/r/abc", std::nullopt},
      {"url:javascript:alert(1)", std::nullopt},
      {"url:https://ORVEX.test/r", std::nullopt},
      {"url:https://evil.test/r", std::nullopt},
      {"url:https://sub.orvex.test/r", std::nullopt},
      {"url:https://orvex.test.evil.test/r", std::nullopt},
      {"url:https://orvex.test@evil.test/r", std::nullopt},
      {"url:https://orvex.test:pw@evil.test/r", std::nullopt},
      {"url:https://evil.test#@orvex.test/r", std::nullopt},
      {"url:https://evil.test?@orvex.test/r", std::nullopt},
      {"url:https://orvex%2Etest/r", std::nullopt},
      {"url:https:///r", std::nullopt},
      {"url:https:orvex.test/r", std::nullopt},
      {"url://orvex.test/r", std::nullopt},
      {"url:https://orvex.test/a b", std::nullopt},
      {"url:", std::nullopt},
      // Cards, by a decimal 64-bit number.
      {"card:42", card(42)},
      {"card:+7", card(7)},
      {"card:-3", card(-3)},
      {"card:007", card(7)},
      {"card:9223372036854775807", card(std::numeric_limits<std::int64_t>::max())},
      {"card:-9223372036854775808", card(std::numeric_limits<std::int64_t>::min())},
      {"card:9223372036854775808", std::nullopt},
      {"card:-9223372036854775809", std::nullopt},
      {"card:", std::nullopt},
      {"card:4x", std::nullopt},
      {"card: 4", std::nullopt},
      {"card:4 ", std::nullopt},
      {"card:0x1F", std::nullopt},
      {"card:+", std::nullopt},
      {"card:+-1", std::nullopt},
      {"card:1.0", std::nullopt},
      {"card:\u0664", std::nullopt},
      // Prefixes are case-sensitive; anything else is nothing.
      {"Card:1", std::nullopt},
      {"SCREEN:library", std::nullopt},
      {"URL:https://orvex.test/", std::nullopt},
      {"", std::nullopt},
      {"library", std::nullopt},
      {"https://orvex.test/r", std::nullopt},
  };
  // Every row is parsed with "orvex.test" as the service host, so only that exact host is
  // accepted.
  for (const Case& c : cases) {
    EXPECT_EQ(PushDestination::parse(c.text, "orvex.test"), c.destination) << c.text;
  }
}

TEST(PushDestinationTest, AnEmptyServiceHostAcceptsNoURL) {
  for (std::string text : {"url:https:///r", "url:https://orvex.test/r", "url:https://"}) {
    EXPECT_EQ(PushDestination::parse(text, ""), std::nullopt) << text;
  }
  EXPECT_EQ(PushDestination::parse("screen:library", ""), PushDestination{Screen::library});
}

// All six raw values map both ways. The enum's camelCase name and a capitalised raw value are not
// raw values.
TEST(PushDestinationTest, ScreensAndEquality) {
  for (auto [screen, raw] :
       std::vector<std::pair<Screen, std::string>>{{Screen::record, "record"},
                                                   {Screen::library, "library"},
                                                   {Screen::links, "links"},
                                                   {Screen::settings, "settings"},
                                                   {Screen::taps, "taps"},
                                                   {Screen::safariLogs, "safari-logs"}}) {
    EXPECT_EQ(rawValue(screen), raw);
    EXPECT_EQ(screenFromRawValue(raw), screen);
  }
  EXPECT_EQ(screenFromRawValue("safariLogs"), std::nullopt);
  EXPECT_EQ(screenFromRawValue("Record"), std::nullopt);
  // Reports compare by canonical equivalence; payloads of other cases never match.
  EXPECT_EQ(report("caf\u00E9"), report("cafe\u0301"));
  EXPECT_NE(report("a"), report("b"));
  EXPECT_NE(card(1), card(2));
  // URLs compare as written, so a trailing slash makes two URLs differ.
  EXPECT_NE(url("https://orvex.test/a"), url("https://orvex.test/a/"));
  // A report "1" and card 1 hold different variant alternatives, so they never compare equal.
  EXPECT_NE(report("1"), card(1));
}

}  // namespace
}  // namespace orvex
