/*
 * Exercises SafariLogsBridge through its static calls, building each State by hand or by earlier
 * commands() calls. The cases pin the boundaries of the stop window and the retry time, the order
 * of start and stop commands, and trimming to the newest ids. They also cover JSON round trips
 * with and without optional members, decoding errors, and the split between canonical equality and
 * byte-for-byte planning.
 */
#include "kit/bridge/safari_logs_bridge.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace orvex {
namespace {

using Json = nlohmann::json;
using Bridge = SafariLogsBridge;

// Used to check that comparisons written as "less than" reject a value that is not a number.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected stop command. update() adds the per-broadcast members to the fixed type, pauses and
// full-screen target.
Json stopCommand(const std::string& id, double startedAt, double endedAt) {
  Json command = Json::parse(R"({"type":"stop","pauses":[],
      "target":{"kind":"screen","rect":{"x":0,"y":0,"w":100000,"h":100000}}})");
  command.update(Json{{"id", id}, {"startedAt", startedAt}, {"endedAt", endedAt}});
  return command;
}

TEST(SafariLogsBridge, StartsTheActiveBroadcastOnce) {
  Bridge::State state;
  const Bridge::Broadcast active{"rec-1", 1000, std::nullopt};

  // The start time 1000 goes out as at, and now 5000 becomes lastSeen. A second call with the same
  // active broadcast issues nothing but still moves lastSeen.
  auto first = Bridge::commands(active, {}, state, 5000);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], Json::parse(R"({"type":"start","id":"rec-1","at":1000})"));
  EXPECT_EQ(state.started, std::vector<std::string>{"rec-1"});
  EXPECT_EQ(state.lastSeen, 5000);
  EXPECT_TRUE(Bridge::awaitingLogs("rec-1", state));

  EXPECT_TRUE(Bridge::commands(active, {}, state, 6000).empty());
  EXPECT_EQ(state.started.size(), 1u);
  EXPECT_EQ(state.lastSeen, 6000);
  EXPECT_TRUE(Bridge::commands(std::nullopt, {}, state, 7000).empty());
}

TEST(SafariLogsBridge, StopRulesAndTheirBoundaries) {
  // Large enough that every end time in the cases stays positive (now - 3600000 is 6400000).
  const double now = 10'000'000;
  struct Case {
    const char* name;
    Bridge::Broadcast ended;
    bool started;
    bool collected;
    std::optional<double> askedAgo;  // age of an earlier stop command
    bool expectStop;
  };
  // Window boundary: ended 3600000 ms ago is out, 3599999 ms ago is in. Retry boundary: an ask
  // 30000 ms ago still blocks, while one 30001 ms ago allows a new stop.
  const Case cases[] = {
      {"ended a second ago", {"b", now - 5000, now - 1000}, true, false, {}, true},
      {"never started", {"b", now - 5000, now - 1000}, false, false, {}, false},
      {"still running", {"b", now - 5000, std::nullopt}, true, false, {}, false},
      {"logs already collected", {"b", now - 5000, now - 1000}, true, true, {}, false},
      {"ended exactly the window ago", {"b", 0, now - 3'600'000}, true, false, {}, false},
      {"ended just inside the window", {"b", 0, now - 3'599'999}, true, false, {}, true},
      {"end time not a number", {"b", 0, kNaN}, true, false, {}, false},
      {"asked 20 s ago", {"b", 0, now - 60'000}, true, false, 20'000, false},
      {"asked exactly 30 s ago", {"b", 0, now - 60'000}, true, false, 30'000, false},
      {"asked 30.001 s ago", {"b", 0, now - 60'000}, true, false, 30'001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge::State state;
    if (c.started) state.started = {"b"};
    if (c.collected) state.collected = {"b"};
    if (c.askedAgo) state.stopAsked["b"] = now - *c.askedAgo;
    // A skipped broadcast must leave stopAsked exactly as it was.
    const auto before = state.stopAsked;

    auto result = Bridge::commands(std::nullopt, {c.ended}, state, now);

    if (c.expectStop) {
      ASSERT_EQ(result.size(), 1u);
      EXPECT_EQ(result[0], stopCommand("b", c.ended.startedAt, *c.ended.endedAt));
      EXPECT_EQ(state.stopAsked.at("b"), now);
    } else {
      EXPECT_TRUE(result.empty()) << Json(result).dump();
      EXPECT_EQ(state.stopAsked, before);
    }
  }
}

TEST(SafariLogsBridge, RepeatsAStopOnlyAfterTheRetryTimeUntilCollected) {
  Bridge::State state;
  const Bridge::Broadcast running{"rec", 1000, std::nullopt};
  // The broadcast must first be started through commands() before it can be stopped.
  Bridge::commands(running, {}, state, 2000);
  const Bridge::Broadcast ended{"rec", 1000, 100'000};
  const double t = 101'000;

  // Timeline: stop at t, skip at t+20000, and repeat at t+31000, which becomes the new ask time.
  EXPECT_EQ(Bridge::commands(std::nullopt, {ended}, state, t).size(), 1u);
  EXPECT_EQ(state.stopAsked.at("rec"), t);
  EXPECT_TRUE(Bridge::commands(std::nullopt, {ended}, state, t + 20'000).empty());
  EXPECT_EQ(state.stopAsked.at("rec"), t);
  EXPECT_EQ(Bridge::commands(std::nullopt, {ended}, state, t + 31'000).size(), 1u);
  EXPECT_EQ(state.stopAsked.at("rec"), t + 31'000);

  // Called twice to show that collected keeps one entry and clears the ask. Afterwards no stop
  // goes out, even past the retry time.
  Bridge::collected("rec", state);
  Bridge::collected("rec", state);
  EXPECT_EQ(state.collected, std::vector<std::string>{"rec"});
  EXPECT_FALSE(state.stopAsked.contains("rec"));
  EXPECT_FALSE(Bridge::awaitingLogs("rec", state));
  EXPECT_TRUE(Bridge::commands(std::nullopt, {ended}, state, t + 120'000).empty());
}

TEST(SafariLogsBridge, StartComesFirstThenStopsInListOrderOncePerId) {
  Bridge::State state;
  state.started = {"a", "b"};
  const double now = 50'000;
  const Bridge::Broadcast a{"a", 1, 40'000}, b{"b", 2, 41'000};

  // b appears twice in ended. The first copy sends its stop and sets stopAsked, so the retry check
  // skips the third element.
  auto result = Bridge::commands(Bridge::Broadcast{"c", 3, std::nullopt}, {b, a, b}, state, now);

  ASSERT_EQ(result.size(), 3u);
  EXPECT_EQ(result[0]["type"], "start");
  EXPECT_EQ(result[0]["id"], "c");
  EXPECT_EQ(result[1], stopCommand("b", 2, 41'000));
  EXPECT_EQ(result[2], stopCommand("a", 1, 40'000));
}

TEST(SafariLogsBridge, KeepsTheLast50IdsAndPrunesOldStopEntries) {
  Bridge::State state;
  // 51 starts with a cap of 50 drop id0, the oldest. A later stop for id0 is then refused because
  // it no longer counts as started.
  for (int i = 0; i < 51; ++i) {
    Bridge::commands(Bridge::Broadcast{"id" + std::to_string(i), double(i), std::nullopt}, {},
                     state, 1000.0 + i);
  }
  ASSERT_EQ(state.started.size(), 50u);
  EXPECT_EQ(state.started.front(), "id1");
  EXPECT_EQ(state.started.back(), "id50");
  EXPECT_FALSE(Bridge::awaitingLogs("id0", state));
  EXPECT_TRUE(Bridge::commands(std::nullopt, {{"id0", 0, 2000}}, state, 3000).empty());

  // collected() does not trim, so the 51st entry lasts until the next commands() call drops c0.
  for (int i = 0; i < 51; ++i) Bridge::collected("c" + std::to_string(i), state);
  EXPECT_EQ(state.collected.size(), 51u);  // trimmed by the next planning only

  const double now = 10'000'000;
  // young is 1 ms inside the window, old exactly at it, and nan is not comparable; only young
  // survives.
  state.stopAsked = {{"young", now - 3'599'999}, {"old", now - 3'600'000}, {"nan", kNaN}};
  Bridge::commands(std::nullopt, {}, state, now);
  ASSERT_EQ(state.collected.size(), 50u);
  EXPECT_EQ(state.collected.front(), "c1");
  EXPECT_EQ(state.stopAsked, (std::map<std::string, double>{{"young", now - 3'599'999}}));
}

TEST(SafariLogsBridge, StateJsonWithAndWithoutOptionalMembers) {
  Bridge::State full;
  full.started = {"a", "b"};
  full.collected = {"a"};
  full.stopAsked = {{"b", 1234.5}};
  full.lastSeen = 99;
  const Json fullJson = Json::parse(
      R"({"started":["a","b"],"collected":["a"],"stopAsked":{"b":1234.5},"lastSeen":99})");
  EXPECT_EQ(Json(full), fullJson);
  EXPECT_EQ(fullJson.get<Bridge::State>(), full);

  // The three lists are written even when empty; lastSeen appears only when set.
  const Json emptyJson = Json::parse(R"({"started":[],"collected":[],"stopAsked":{}})");
  EXPECT_EQ(Json(Bridge::State{}), emptyJson);
  EXPECT_FALSE(emptyJson.get<Bridge::State>().lastSeen.has_value());
  auto withNull = emptyJson;
  withNull["lastSeen"] = nullptr;
  withNull["extra"] = "ignored";
  // A null lastSeen decodes as absent, and unknown keys are ignored.
  EXPECT_EQ(withNull.get<Bridge::State>(), Bridge::State{});

  const Bridge::Broadcast running{"r", 10, std::nullopt}, ended{"e", 10, 20};
  EXPECT_EQ(Json(running), Json::parse(R"({"id":"r","startedAt":10})"));
  EXPECT_EQ(Json(ended), Json::parse(R"({"id":"e","startedAt":10,"endedAt":20})"));
  EXPECT_EQ(Json(ended).get<Bridge::Broadcast>(), ended);
  EXPECT_EQ(Json(running).get<Bridge::Broadcast>(), running);
}

TEST(SafariLogsBridge, DecodingRejectsMissingOrMistypedMembers) {
  // In order: missing stopAsked, missing started, a non-string id, a text stop time, stopAsked as
  // an array, and a boolean lastSeen.
  const char* badStates[] = {
      R"({"started":[],"collected":[]})",
      R"({"collected":[],"stopAsked":{}})",
      R"({"started":[1],"collected":[],"stopAsked":{}})",
      R"({"started":[],"collected":[],"stopAsked":{"a":"1"}})",
      R"({"started":[],"collected":[],"stopAsked":[]})",
      R"({"started":[],"collected":[],"stopAsked":{},"lastSeen":true})",
  };
  for (const char* text : badStates) {
    EXPECT_THROW(Json::parse(text).get<Bridge::State>(), Json::exception) << text;
  }
  const char* badBroadcasts[] = {
      R"({"startedAt":1})",
      R"({"id":"a"})",
      R"({"id":"a","startedAt":true})",
      R"({"id":"a","startedAt":1,"endedAt":"2"})",
  };
  for (const char* text : badBroadcasts) {
    EXPECT_THROW(Json::parse(text).get<Bridge::Broadcast>(), Json::exception) << text;
  }
}

TEST(SafariLogsBridge, EqualityIsCanonicalForTextAndByValueForNumbers) {
  // The same text in composed and decomposed form; equality treats them as one id.
  const std::string composed = "caf\xC3\xA9", decomposed = "cafe\xCC\x81";
  EXPECT_EQ((Bridge::Broadcast{composed, 1, 2}), (Bridge::Broadcast{decomposed, 1, 2}));
  EXPECT_NE((Bridge::Broadcast{"a", 1, 2}), (Bridge::Broadcast{"a", 1, std::nullopt}));
  // NaN start times make otherwise identical broadcasts unequal.
  EXPECT_NE((Bridge::Broadcast{"a", kNaN, 2}), (Bridge::Broadcast{"a", kNaN, 2}));

  Bridge::State a, b;
  a.started = {composed};
  a.stopAsked = {{composed, 5}};
  b.started = {decomposed};
  b.stopAsked = {{decomposed, 5}};
  EXPECT_EQ(a, b);
  // Matching keys with a different time break equality.
  b.stopAsked[decomposed] = 6;
  EXPECT_NE(a, b);
  // Planning itself compares ids byte for byte.
  EXPECT_FALSE(Bridge::awaitingLogs(decomposed, a));
}

}  // namespace
}  // namespace orvex
