/*
 * Tests URL. One test reads the components of absolute, IP-literal, opaque and relative texts. One
 * refuses text that does not parse and compares URLs by their text only. One reads the host past
 * user information and before the port.
 */
#include "platform/url.hpp"

#include <gtest/gtest.h>

namespace orvex::platform {
namespace {

TEST(URLTest, KeepsTextAndReadsComponentsAsWritten) {
  struct Case {
    std::string text;
    std::optional<std::string> scheme, authority;
    std::string path;
    std::optional<std::string> query, fragment;
  };
  // The mailto case holds an '@' but no "//", so it has no authority, and its path keeps the '@'.
  const std::vector<Case> cases = {
      {"https://Example.test:8443/a/%7Eb?x=1&y#frag", "https", "Example.test:8443", "/a/%7Eb",
       "x=1&y", "frag"},
      {"http://127.0.0.1:9", "http", "127.0.0.1:9", "", std::nullopt, std::nullopt},
      {"http://[::1]/base/", "http", "[::1]", "/base/", std::nullopt, std::nullopt},
      {"mailto:a@b.test", "mailto", std::nullopt, "a@b.test", std::nullopt, std::nullopt},
      {"relative/path?q", std::nullopt, std::nullopt, "relative/path", "q", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = URL::parse(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->text(), c.text);
    EXPECT_EQ(url->scheme(), c.scheme) << c.text;
    EXPECT_EQ(url->authority(), c.authority) << c.text;
    EXPECT_EQ(url->path(), c.path) << c.text;
    EXPECT_EQ(url->query(), c.query) << c.text;
    EXPECT_EQ(url->fragment(), c.fragment) << c.text;
  }
}

TEST(URLTest, RefusesTextThatIsNotAURL) {
  for (std::string text : {"", "https://x.test/a b", "https://x.test/%zz", "http://[::1/",
                           "https://x.test/\n", "ht tp://x"}) {
    // Each text breaks the URI grammar: a space, a bad percent escape, an unclosed IP literal or a
    // line break.
    EXPECT_FALSE(URL::parse(text)) << text;
  }
  // Equal only by text: no normalisation.
  EXPECT_NE(URL::parse("https://x.test/a"), URL::parse("HTTPS://x.test/a"));
  // The same text gives equal URLs; a scheme differing only in case does not.
  EXPECT_EQ(URL::parse("https://x.test/a"), URL::parse("https://x.test/a"));
}

TEST(URLTest, ReadsTheHostAfterUserInformationAndBeforeThePort) {
  // The "#@" and "?@" cases show that the authority ends at the first '#' or '?', so a later '@'
  // never moves the host. The "%41" case shows the host is not decoded.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://Example.test:8443/a", "Example.test"},
      {"https://user:pw@host.test/", "host.test"},
      {"https://host.test@evil.test/", "evil.test"},
      {"https://evil.test#@host.test/", "evil.test"},
      {"https://evil.test?@host.test/", "evil.test"},
      {"http://[::1]:8080/", "[::1]"},
      {"https://h%41st.test/", "h%41st.test"},
      {"https:///only/path", ""},
      {"mailto:a@b.test", std::nullopt},
  };
  for (const auto& [text, host] : cases) {
    auto url = URL::parse(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(url->host(), host) << text;
  }
}

}  // namespace
}  // namespace orvex::platform
