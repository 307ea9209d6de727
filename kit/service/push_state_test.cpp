/*
 * Tests the ActivitySwitch texts, the decoding of PushState, and isOn and with. The decoding test
 * catches only DecodingError and leaves the optional empty, so an expected std::nullopt means
 * decoding must fail.
 */
#include "kit/service/push_state.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"

namespace orvex {
namespace {

// The table must list the switches in the order of allActivitySwitches, as the size check and the
// index comparison require. Each raw value maps both ways. Near misses are rejected: camelCase,
// another case, empty, a trailing space and a hyphen instead of an underscore.
TEST(PushStateTest, ActivitySwitchesHaveTheirRawValuesAndTexts) {
  struct Case {
    ActivitySwitch activity;
    std::string raw, title, detail;
  };
  const std::vector<Case> cases = {
      {ActivitySwitch::links, "links", "Recording links",
       "Someone answered one of your recording links."},
      {ActivitySwitch::sdkReports, "sdk_reports", "Reports from your site or app",
       "A visitor sent a bug through your website or app."},
      {ActivitySwitch::comments, "comments", "Comments and mentions",
       "Comments on your reports, replies, and when someone mentions you."},
      {ActivitySwitch::views, "views", "Views", "The first time someone watches your report."},
      {ActivitySwitch::teammates, "teammates", "Teammates", "Someone joined your workspace."},
  };
  ASSERT_EQ(allActivitySwitches.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(allActivitySwitches[i], c.activity);
    EXPECT_EQ(rawValue(c.activity), c.raw);
    EXPECT_EQ(title(c.activity), c.title);
    EXPECT_EQ(detail(c.activity), c.detail);
    EXPECT_EQ(activitySwitchFromRawValue(c.raw), c.activity);
  }
  for (std::string text : {"sdkReports", "Links", "VIEWS", "", "views ", "sdk-reports"}) {
    EXPECT_EQ(activitySwitchFromRawValue(text), std::nullopt) << text;
  }
}

// Entries with unknown keys in activity are kept. A single bad entry, such as a string, null or 0,
// empties the whole map, as does a null or array activity. A missing, null, string or numeric news
// or cards fails, and so does a top-level array.
TEST(PushStateTest, DecodesNewsAndCardsStrictlyAndActivityLeniently) {
  struct Case {
    std::string json;
    std::optional<PushState> state;
  };
  const std::vector<Case> cases = {
      {R"({"news":true,"cards":false,"activity":{"views":false,"links":true}})",
       PushState{true, false, {{"views", false}, {"links", true}}}},
      {R"({"news":true,"cards":false,"activity":{"unknown":false}})",
       PushState{true, false, {{"unknown", false}}}},
      {R"({"news":true,"cards":false})", PushState{true, false, {}}},
      {R"({"news":true,"cards":false,"activity":null})", PushState{true, false, {}}},
      {R"({"news":true,"cards":false,"activity":[true]})", PushState{true, false, {}}},
      {R"({"news":true,"cards":false,"activity":{"views":false,"links":"yes"}})",
       PushState{true, false, {}}},
      {R"({"news":true,"cards":false,"activity":{"views":null}})", PushState{true, false, {}}},
      {R"({"news":true,"cards":false,"activity":{"views":0}})", PushState{true, false, {}}},
      {R"({"news":true})", std::nullopt},
      {R"({"cards":true})", std::nullopt},
      {R"({"news":null,"cards":true})", std::nullopt},
      {R"({"news":"true","cards":true})", std::nullopt},
      {R"({"news":true,"cards":1})", std::nullopt},
      {R"([true,false])", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<PushState> state;
    try {
      state = nlohmann::json::parse(c.json).get<PushState>();
    } catch (const DecodingError&) {
    }
    EXPECT_EQ(state, c.state) << c.json;
  }
}

// With an empty map every switch is on. with(views, false) turns off views only and keeps news and
// cards.
TEST(PushStateTest, SwitchesAreOnUnlessStoredOff) {
  const PushState empty{true, false, {}};
  for (ActivitySwitch activity : allActivitySwitches) EXPECT_TRUE(empty.isOn(activity));
  const PushState off = empty.with(ActivitySwitch::views, false);
  EXPECT_FALSE(off.isOn(ActivitySwitch::views));
  for (ActivitySwitch activity : allActivitySwitches) {
    if (activity != ActivitySwitch::views) {
      EXPECT_TRUE(off.isOn(activity));
    }
  }
  EXPECT_TRUE(off.news);
  EXPECT_FALSE(off.cards);
  // with() on a key that already has an entry replaces its value and keeps unrelated entries,
  // including the unknown "other".
  const PushState back = PushState{false, true, {{"other", false}, {"views", false}}}.with(
      ActivitySwitch::views, true);
  EXPECT_EQ(back, (PushState{false, true, {{"other", false}, {"views", true}}}));
}

}  // namespace
}  // namespace orvex
