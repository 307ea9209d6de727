/*
 * Tests code() on a table of callback URLs, state matching by canonical equivalence, equality of
 * CallbackDecision values, and the state changes of ConnectAttempt. The table tests run every row
 * and record either the code that came back or the kind of the CallbackError reported through
 * testing::thrown. For each row, one of the two is expected to be set. The last test drives a
 * single ConnectAttempt through start, receive, cancel and finish in a fixed order, because each
 * expectation depends on the state the earlier calls left.
 */
#include "kit/service/connect_attempt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/thrown.hpp"

namespace orvex {
namespace {

using Kind = CallbackError::Kind;
using Reason = CallbackDecision::IgnoreReason;

// The result of parse is taken with .value() unchecked, so every URL text in the tables must be
// one that platform::URL::parse accepts; an entry it rejects fails inside .value() instead of at
// an expectation.
platform::URL url(const std::string& text) { return platform::URL::parse(text).value(); }

// Every row is checked against the expected state "S1", so the rows differ only in their URL.
TEST(ConnectAttemptTest, CodeFromCallbackChecksLinkStateAndCode) {
  struct Case {
    std::string url;
    // The code expected back, or nullopt when the call must throw; error then names the expected
    // kind.
    std::optional<std::string> code;
    std::optional<Kind> error;
  };
  // Worked rows: "S%31" decodes to "S1", "C%2B1+2" to "C+1+2" because "+" is kept, and "st%61te"
  // is matched as the name "state". "#state=…" is a fragment, so there is no query and the result
  // is notAConnectLink. "?" gives one empty item and "state" without "=" gives no value, so both
  // are wrongState. "S1+" is not "S1". For "code=&code=C1" only the first, empty code counts.
  // "%FF" is not UTF-8, so that value is absent and the result is missingCode.
  const std::vector<Case> cases = {
      {"orvex://connected?state=S1&code=C1", "C1", std::nullopt},
      {"orvex://connected?code=C1&state=S1", "C1", std::nullopt},
      {"orvex://connected?state=S1&state=S2&code=C1", "C1", std::nullopt},
      {"orvex://connected?state=S1&code=C1&code=C2", "C1", std::nullopt},
      {"orvex://connected/?state=S1&code=C1#x", "C1", std::nullopt},
      {"orvex://connected?state=S%31&code=C%2B1+2", "C+1+2", std::nullopt},
      {"orvex://connected?st%61te=S1&code=C1", "C1", std::nullopt},
      {"orvex://elsewhere?state=S1&code=C1", std::nullopt, Kind::notAConnectLink},
      {"orvex://Connected?state=S1&code=C1", std::nullopt, Kind::notAConnectLink},
      {"orvex://connected.test?state=S1&code=C1", std::nullopt, Kind::notAConnectLink},
      {"orvex:connected?state=S1&code=C1", std::nullopt, Kind::notAConnectLink},
      {"ORVEX://connected?state=S1&code=C1", std::nullopt, Kind::notAConnectLink},
      {"https://connected?state=S1&code=C1", std::nullopt, Kind::notAConnectLink},
      {"orvex://connected", std::nullopt, Kind::notAConnectLink},
      {"orvex://connected#state=S1&code=C1", std::nullopt, Kind::notAConnectLink},
      {"orvex://connected?", std::nullopt, Kind::wrongState},
      {"orvex://connected?code=C1", std::nullopt, Kind::wrongState},
      {"orvex://connected?state=S2&code=C1", std::nullopt, Kind::wrongState},
      {"orvex://connected?state=s1&code=C1", std::nullopt, Kind::wrongState},
      {"orvex://connected?state&code=C1", std::nullopt, Kind::wrongState},
      {"orvex://connected?state=S2&state=S1&code=C1", std::nullopt, Kind::wrongState},
      {"orvex://connected?state=S1+&code=C1", std::nullopt, Kind::wrongState},
      {"orvex://connected?state=S1", std::nullopt, Kind::missingCode},
      {"orvex://connected?state=S1&code=", std::nullopt, Kind::missingCode},
      {"orvex://connected?state=S1&code", std::nullopt, Kind::missingCode},
      {"orvex://connected?state=S1&code=&code=C1", std::nullopt, Kind::missingCode},
      {"orvex://connected?state=S1&code=%FF", std::nullopt, Kind::missingCode},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got;
    // got stays nullopt when code() throws, because the assignment inside the lambda never runs.
    auto error = testing::thrown<CallbackError>([&] { got = code(url(c.url), "S1"); });
    EXPECT_EQ(got, c.code) << c.url;
    // Only kind() is compared, so the test does not rest on the texts that what() returns.
    EXPECT_EQ(error ? std::optional<Kind>(error->kind()) : std::nullopt, c.error) << c.url;
  }
}

// UTF-8 spellings of the same and of different texts.
const std::string kComposed = "caf\xC3\xA9";       // "café", é as one code point
const std::string kDecomposed = "cafe\xCC\x81";    // "e" followed by a combining acute accent
const std::string kAngstromSign = "\xE2\x84\xAB";  // U+212B, canonically U+00C5
const std::string kRingA = "\xC3\x85";             // U+00C5
// The dot below and the dot above belong to different combining classes, so canonical ordering
// makes this and kAboveThenBelow the same text.
const std::string kBelowThenAbove = "a\xCC\xA3\xCC\x87";  // dot below, dot above
const std::string kAboveThenBelow = "a\xCC\x87\xCC\xA3";  // the same marks in the other order
const std::string kLigature = "\xEF\xAC\x81";  // U+FB01 "ﬁ": only compatibility-equal to "fi"

// The state is percent-decoded before it is compared, so each spelling is tried against each
// expected form. A match returns K1 and a mismatch throws wrongState. The mismatches are a missing
// accent, an extra accent after é, and a ligature that is equal only by compatibility.
TEST(ConnectAttemptTest, StateMatchesByCanonicalEquivalence) {
  struct Case {
    std::string expected;
    std::string query;  // the percent-encoded callback state
    bool matches;
  };
  // For example, {kComposed, "cafe%CC%81"} decodes to "e" plus a combining acute, which
  // canonicallyEqual accepts against é. "caf%C3%A9%CC%81" decodes to é followed by a second acute,
  // so it is a different text.
  const std::vector<Case> cases = {
      {kComposed, "caf%C3%A9", true},
      {kComposed, "cafe%CC%81", true},
      {kDecomposed, "caf%C3%A9", true},
      {kDecomposed, "cafe%CC%81", true},
      {kAngstromSign, "%C3%85", true},
      {kRingA, "%E2%84%AB", true},
      {kBelowThenAbove, "a%CC%87%CC%A3", true},
      {kComposed, "cafe", false},
      {"cafe", "caf%C3%A9", false},
      {"cafe", "cafe%CC%81", false},
      {kComposed, "caf%C3%A9%CC%81", false},
      {"fi", "%EF%AC%81", false},
      {kLigature, "fi", false},
  };
  for (const Case& c : cases) {
    // The code is fixed at K1, so only the state varies between rows.
    const std::string link = "orvex://connected?state=" + c.query + "&code=K1";
    std::optional<std::string> got;
    auto error = testing::thrown<CallbackError>([&] { got = code(url(link), c.expected); });
    EXPECT_EQ(got, c.matches ? std::optional<std::string>("K1") : std::nullopt) << link;
    EXPECT_EQ(error ? std::optional<Kind>(error->kind()) : std::nullopt,
              c.matches ? std::nullopt : std::optional<Kind>(Kind::wrongState))
        << link;
  }

  // The attempt accepts its state in the other form, and keeps waiting on a different text.
  ConnectAttempt attempt;
  // ConnectRequest is verifier, challenge, state in that order: V1 is the verifier the exchange
  // must carry, and kComposed is the state.
  attempt.start(ConnectRequest{"V1", "C1", kComposed});
  // receive maps the wrongState error to notThisAttempt and keeps pending_, so the following
  // receive can still match.
  EXPECT_EQ(attempt.receive(url("orvex://connected?state=cafe&code=K1")),
            CallbackDecision::ignore(Reason::notThisAttempt));
  EXPECT_EQ(attempt.receive(url("orvex://connected?state=cafe%CC%81&code=K1")),
            CallbackDecision::exchange("K1", "V1"));
}

// Each pair is compared both ways to check that == is symmetric. The defaulted CallbackDecision ==
// first compares the variant alternative, so an exchange never equals an ignore; Exchange payloads
// go through text_equality::same.
TEST(ConnectAttemptTest, DecisionsCompareTextsByCanonicalEquivalence) {
  using D = CallbackDecision;
  struct Case {
    D a;
    D b;
    bool equal;
  };
  // The third row needs both fields to match at once: reordered marks in the code, and the
  // angstrom sign against the ring A in the verifier. The sixth row swaps code and verifier, which
  // are compared field by field and so must differ.
  const std::vector<Case> cases = {
      {D::exchange(kComposed, "V"), D::exchange(kDecomposed, "V"), true},
      {D::exchange("K", kDecomposed), D::exchange("K", kComposed), true},
      {D::exchange(kBelowThenAbove, kAngstromSign), D::exchange(kAboveThenBelow, kRingA), true},
      {D::exchange(kComposed, "V"), D::exchange("cafe", "V"), false},
      {D::exchange("K", kComposed), D::exchange("K", "cafe"), false},
      {D::exchange("K", "V"), D::exchange("V", "K"), false},
      {D::exchange("fi", "V"), D::exchange(kLigature, "V"), false},
      {D::exchange("K", "V"), D::ignore(Reason::busy), false},
      {D::ignore(Reason::busy), D::ignore(Reason::busy), true},
      {D::ignore(Reason::busy), D::ignore(Reason::noAttempt), false},
      {D::ignore(Reason::notThisAttempt), D::ignore(Reason::noAttempt), false},
  };
  for (const Case& c : cases) {
    // &c - cases.data() is the row index, which labels a failing row.
    EXPECT_EQ(c.a == c.b, c.equal) << &c - cases.data();
    EXPECT_EQ(c.b == c.a, c.equal) << &c - cases.data();
  }
}

// One attempt passes through idle, waiting, exchanging, and exchanging with a new request waiting;
// every expectation reads pending_ and isExchanging_ as the earlier calls left them.
TEST(ConnectAttemptTest, WalksThroughItsFourStates) {
  const ConnectRequest first{"V1", "C1", "S1"};
  const ConnectRequest second{"V2", "C2", "S2"};
  const platform::URL right = url("orvex://connected?state=S1&code=K1");
  const platform::URL wrong = url("orvex://connected?state=S9&code=K1");
  // Items in the other order still match, because firstItem searches the whole query for each
  // name.
  const platform::URL rightForSecond = url("orvex://connected?code=K2&state=S2");

  ConnectAttempt attempt;  // idle
  EXPECT_FALSE(attempt.isWaiting());
  EXPECT_FALSE(attempt.isExchanging());
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::noAttempt));

  attempt.start(first);  // waiting
  EXPECT_EQ(attempt.receive(wrong), CallbackDecision::ignore(Reason::notThisAttempt));
  // A foreign scheme is rejected by code() as notAConnectLink, which receive also reports as
  // notThisAttempt.
  EXPECT_EQ(attempt.receive(url("https://connected?state=S1&code=K1")),
            CallbackDecision::ignore(Reason::notThisAttempt));
  EXPECT_TRUE(attempt.isWaiting());
  // Accepting spends the request: its verifier is moved into the decision and pending_ is reset,
  // so isWaiting turns false while isExchanging turns true.
  EXPECT_EQ(attempt.receive(right), CallbackDecision::exchange("K1", "V1"));
  EXPECT_FALSE(attempt.isWaiting());  // exchanging
  EXPECT_TRUE(attempt.isExchanging());
  // receive tests isExchanging_ before anything else, so even the matching URL is ignored while
  // exchanging.
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::busy));
  EXPECT_EQ(attempt.receive(wrong), CallbackDecision::ignore(Reason::busy));

  // start only replaces pending_ and leaves isExchanging_ alone, which gives the fourth state.
  attempt.start(second);  // exchanging with a new request
  EXPECT_TRUE(attempt.isWaiting());
  EXPECT_TRUE(attempt.isExchanging());
  // Still busy: the new request's own callback is refused until finish(), and the request keeps
  // waiting.
  EXPECT_EQ(attempt.receive(rightForSecond), CallbackDecision::ignore(Reason::busy));
  attempt.cancel();  // back to exchanging: cancel leaves the exchange running
  EXPECT_FALSE(attempt.isWaiting());
  EXPECT_TRUE(attempt.isExchanging());
  attempt.start(second);
  // finish only clears isExchanging_, so the request started just before stays waiting.
  attempt.finish();  // waiting for the new request
  EXPECT_TRUE(attempt.isWaiting());
  EXPECT_FALSE(attempt.isExchanging());
  // right carries S1 of the first request, which no longer matches the waiting state S2.
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::notThisAttempt));
  EXPECT_EQ(attempt.receive(rightForSecond), CallbackDecision::exchange("K2", "V2"));
  attempt.finish();  // idle: the spent request matches nothing any more
  // noAttempt rather than notThisAttempt, because pending_ was reset when the callback was
  // accepted.
  EXPECT_EQ(attempt.receive(rightForSecond), CallbackDecision::ignore(Reason::noAttempt));

  attempt.start(first);
  attempt.cancel();
  EXPECT_FALSE(attempt.isWaiting());
  // Cancelling before any callback leaves nothing to match, so even the matching URL gets
  // noAttempt.
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::noAttempt));
}

}  // namespace
}  // namespace orvex
