/*
 * Checks base64URL and challengeFor against fixed vectors, the length, alphabet and freshness of
 * make(), the exact text of connect links, and how deviceName trims and cuts names. Links and
 * names are compared as whole texts, so any change in escaping or wording fails with the input
 * that caused it.
 */
#include "kit/service/connect_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bytes.hpp"

namespace orvex {
namespace {

// Only checks that no character falls outside the URL-safe alphabet; the empty text passes too.
bool isBase64URL(const std::string& text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string::npos;
}

TEST(ConnectRequestTest, ChallengeIsTheS256OfTheVerifier) {
  // The worked example of the proof-key standard: 32 octets, their verifier and its challenge.
  const Bytes octets = {116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                        125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                        191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
  EXPECT_EQ(ConnectRequest::base64URL(octets), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  EXPECT_EQ(ConnectRequest::challengeFor("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // Unpadded, with "-" and "_" where standard base64 has "+" and "/".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"\xFB\xFF", "-_8"}, {"\xFF\xFF\xFE", "___-"}};
  // The lengths show the unpadded tail: 1 byte gives 2 characters, 2 give 3, 3 give 4 and 4 give
  // 6, and "-" and "_" appear where the top indices 62 and 63 occur.
  for (const auto& [bytes, encoded] : cases) {
    EXPECT_EQ(ConnectRequest::base64URL(asBytes(bytes)), encoded) << encoded;
  }
}

TEST(ConnectRequestTest, MakeDrawsFreshValuesOfTheRightShape) {
  ConnectRequest first = ConnectRequest::make();
  ConnectRequest second = ConnectRequest::make();
  for (const ConnectRequest& request : {first, second}) {
    // 32 bytes encode to 43 characters and 16 to 22, at four characters for every three bytes
    // rounded up.
    EXPECT_EQ(request.verifier.size(), 43u);
    EXPECT_EQ(request.challenge.size(), 43u);
    EXPECT_EQ(request.state.size(), 22u);
    EXPECT_TRUE(isBase64URL(request.verifier) && isBase64URL(request.challenge) &&
                isBase64URL(request.state));
    EXPECT_EQ(request.challenge, ConnectRequest::challengeFor(request.verifier));
  }
  EXPECT_NE(first.verifier, second.verifier);
  EXPECT_NE(first.state, second.state);
  // base64url text has nothing that canonical equivalence could merge, so different verifiers make
  // the requests unequal under operator== as well.
  EXPECT_NE(first, second);
}

TEST(ConnectRequestTest, ConnectLinkEncodesItsValues) {
  const ConnectRequest request{"verifier", "CH-_a", "ST"};
  struct Case {
    std::string origin;
    std::string name;
    std::optional<std::string> app;
    std::string link;
  };
  // name is the last item before any app, so an empty encoded name leaves the link ending in
  // "name=".
  const std::string plain = "https://svc.test/app/connect-mac?challenge=CH-_a&state=ST&name=";
  // The third row shows that the origin's path is kept and "app/connect-mac" is appended after it,
  // while its query and fragment are dropped; in the app value the space and "&" are escaped.
  const std::vector<Case> cases = {
      {"https://svc.test", "Orvex for Mac on My Mac", std::nullopt,
       plain + "Orvex%20for%20Mac%20on%20My%20Mac"},
      {"https://svc.test/", "Orvex for Mac on My Mac", "x",
       plain + "Orvex%20for%20Mac%20on%20My%20Mac&app=x"},
      {"https://svc.test/base?old=1#top", "n", "a b&c",
       "https://svc.test/base/app/connect-mac?challenge=CH-_a&state=ST&name=n&app=a%20b%26c"},
      // Every character that stays as it is.
      {"https://svc.test", "AZaz09!$'()*,-.:_~@", std::nullopt, plain + "AZaz09!$'()*,-.:_~@"},
      // Reserved and other ASCII characters are escaped.
      {"https://svc.test", "&/;+=?#%[]\" <>\\^`{|}", std::nullopt,
       plain + "%26%2F%3B%2B%3D%3F%23%25%5B%5D%22%20%3C%3E%5C%5E%60%7B%7C%7D"},
      {"https://svc.test", "\t\n", std::nullopt, plain + "%09%0A"},
      // Non-ASCII text, byte by byte of its UTF-8.
      {"https://svc.test", "Zoë’s 🖥", std::nullopt,
       plain + "Zo%C3%AB%E2%80%99s%20%F0%9F%96%A5"},
      // Text that is not UTF-8 cannot be encoded and is written empty.
      {"https://svc.test", "bad\xFF", std::nullopt, plain},
  };
  for (const Case& c : cases) {
    platform::URL link = connectURL(*platform::URL::parse(c.origin), request, c.name, c.app);
    EXPECT_EQ(link.text(), c.link) << c.name;
    // The request's verifier is the literal word "verifier", so finding it anywhere in a link
    // would mean it was sent out.
    EXPECT_EQ(link.text().find("verifier"), std::string::npos);
  }
}

TEST(ConnectRequestTest, DeviceNameTrimsAndCutsWholeCharacters) {
  const std::string prefix = "Orvex for Mac on ";
  // The 17-character prefix plus 62 letters makes 79, so the character that follows is the 80th
  // and the last one kept.
  const std::string a62(62, 'a');
  // Two regional indicators make one flag, one user-perceived character of two code points.
  const std::string flag = "\U0001F1EB\U0001F1F7";
  // Three people joined by zero-width joiners count as one character.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  struct Case {
    std::optional<std::string> name;
    std::string device;
  };
  // The trimmed set includes the ideographic space and the no-break space as well as tabs and line
  // breaks. A run of 100 letters keeps 63.
  const std::vector<Case> cases = {
      {std::nullopt, "Orvex for Mac"},
      {"", "Orvex for Mac"},
      {"  \t\n\u3000", "Orvex for Mac"},
      {" Studio\n", prefix + "Studio"},
      {"\u00A0Jane's Mac\r\n", prefix + "Jane's Mac"},
      {"in  between", prefix + "in  between"},
      {std::string(100, 'a'), prefix + std::string(63, 'a')},
      // The 80th character is a flag, an accented letter or an emoji sequence: kept whole.
      {a62 + flag + "b", prefix + a62 + flag},
      {a62 + "e\u0301" + "b", prefix + a62 + "e\u0301"},
      {a62 + family + "b", prefix + a62 + family},
      // One character later the flag is past the limit and goes whole.
      {a62 + "a" + flag, prefix + a62 + "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deviceName(c.name), c.device) << c.name.value_or("(none)");
  }
}

}  // namespace
}  // namespace orvex
