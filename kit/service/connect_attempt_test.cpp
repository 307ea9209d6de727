#include "kit/service/connect_attempt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/thrown.hpp"

namespace orvex {
namespace {

using Kind = CallbackError::Kind;
using Reason = CallbackDecision::IgnoreReason;

platform::URL url(const std::string& text) { return platform::URL::parse(text).value(); }

TEST(ConnectAttemptTest, CodeFromCallbackChecksLinkStateAndCode) {
  struct Case {
    std::string url;
    std::optional<std::string> code;
    std::optional<Kind> error;
  };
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
    auto error = testing::thrown<CallbackError>([&] { got = code(url(c.url), "S1"); });
    EXPECT_EQ(got, c.code) << c.url;
    EXPECT_EQ(error ? std::optional<Kind>(error->kind()) : std::nullopt, c.error) << c.url;
  }
}

TEST(ConnectAttemptTest, WalksThroughItsFourStates) {
  const ConnectRequest first{"V1", "C1", "S1"};
  const ConnectRequest second{"V2", "C2", "S2"};
  const platform::URL right = url("orvex://connected?state=S1&code=K1");
  const platform::URL wrong = url("orvex://connected?state=S9&code=K1");
  const platform::URL rightForSecond = url("orvex://connected?code=K2&state=S2");

  ConnectAttempt attempt;  // idle
  EXPECT_FALSE(attempt.isWaiting());
  EXPECT_FALSE(attempt.isExchanging());
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::noAttempt));

  attempt.start(first);  // waiting
  EXPECT_EQ(attempt.receive(wrong), CallbackDecision::ignore(Reason::notThisAttempt));
  EXPECT_EQ(attempt.receive(url("https://connected?state=S1&code=K1")),
            CallbackDecision::ignore(Reason::notThisAttempt));
  EXPECT_TRUE(attempt.isWaiting());
  EXPECT_EQ(attempt.receive(right), CallbackDecision::exchange("K1", "V1"));
  EXPECT_FALSE(attempt.isWaiting());  // exchanging
  EXPECT_TRUE(attempt.isExchanging());
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::busy));
  EXPECT_EQ(attempt.receive(wrong), CallbackDecision::ignore(Reason::busy));

  attempt.start(second);  // exchanging with a new request
  EXPECT_TRUE(attempt.isWaiting());
  EXPECT_TRUE(attempt.isExchanging());
  EXPECT_EQ(attempt.receive(rightForSecond), CallbackDecision::ignore(Reason::busy));
  attempt.cancel();  // back to exchanging: cancel leaves the exchange running
  EXPECT_FALSE(attempt.isWaiting());
  EXPECT_TRUE(attempt.isExchanging());
  attempt.start(second);
  attempt.finish();  // waiting for the new request
  EXPECT_TRUE(attempt.isWaiting());
  EXPECT_FALSE(attempt.isExchanging());
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::notThisAttempt));
  EXPECT_EQ(attempt.receive(rightForSecond), CallbackDecision::exchange("K2", "V2"));
  attempt.finish();  // idle: the spent request matches nothing any more
  EXPECT_EQ(attempt.receive(rightForSecond), CallbackDecision::ignore(Reason::noAttempt));

  attempt.start(first);
  attempt.cancel();
  EXPECT_FALSE(attempt.isWaiting());
  EXPECT_EQ(attempt.receive(right), CallbackDecision::ignore(Reason::noAttempt));
}

}  // namespace
}  // namespace orvex
