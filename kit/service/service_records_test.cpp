/*
 * Checks the record decoders the service client uses: each test turns JSON text into a record,
 * compares it with expected values, and lists inputs that must be refused. Me is decoded with its
 * keys as written; the other records go through convertFromSnakeCase first, so both snake_case and
 * camelCase keys are accepted. The equality tests cover canonical text comparison and absent
 * versus empty optionals.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/service/api_client.hpp"
#include "kit/service/folder_info.hpp"
#include "kit/service/me.hpp"
#include "kit/service/recording_link.hpp"
#include "kit/service/recording_page.hpp"
#include "kit/service/report_destinations.hpp"
#include "kit/service/send_outcome.hpp"
#include "kit/service/workspace_info.hpp"

namespace orvex {
namespace {

using nlohmann::json;

// Decodes as the client does: the account record with its keys as written, everything else
// after the generic fetch has renamed snake_case keys.
template <class T>
std::optional<T> decode(const std::string& text, bool snakeCase = true) {
  // Only DecodingError is caught, so a parse error in a test's own text escapes and fails the test
  // instead of reading as a refused record.
  try {
    json value = json::parse(text);
    return (snakeCase ? convertFromSnakeCase(value) : value).get<T>();
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// Dereferences the parse result directly; only well-formed URLs are passed here.
platform::URL url(const std::string& text) { return *platform::URL::parse(text); }

const std::string kWorkspace = R"({"id":"w1","name":"Team","role":"admin","personal":false})";

TEST(MeTest, DecodesOptionalFieldsAndFailsOnBadRules) {
  const Me base{7, "a@b.c", "Ann", {Workspace{"w1", "Team", "admin", false}}, std::nullopt};
  // Appends `extra` inside an otherwise valid record, after the workspace list, so each case tests
  // one addition.
  auto me = [&](std::string extra) {
    return decode<Me>(
        R"({"id":7,"email":"a@b.c","name":"Ann","workspaces":[)" + kWorkspace + "]" + extra + "}",
        false);
  };
  EXPECT_EQ(me(""), base);
  // Explicit nulls for interests and redaction read the same as absence, and an unknown key is
  // ignored.
  EXPECT_EQ(me(R"(,"interests":null,"redaction":null,"unknown":[1])"), base);

  Me withRules = base;
  withRules.interests = std::vector<std::string>{"qa"};
  withRules.redaction = RedactionRules{{"password"}, {}};
  EXPECT_EQ(me(R"(,"interests":["qa"],"redaction":{"fields":["password"],"headers":[]})"),
            withRules);

  struct Bad {
    std::string name, extra;
  };
  // A redaction object needs both fields and headers, and interests must be strings. A bad
  // optional field fails the whole record rather than being dropped.
  for (const auto& bad : std::vector<Bad>{
           {"rules without headers", R"(,"redaction":{"fields":[]})"},
           {"interests of numbers", R"(,"interests":[1])"},
           {"redaction not an object", R"(,"redaction":"none")"},
       }) {
    EXPECT_EQ(me(bad.extra), std::nullopt) << bad.name;
  }
  // id must be an integer, so 1.5 and "7" fail. workspaces must be present, and each workspace
  // needs personal as a boolean, so 1 is refused.
  for (
      std::string text : {
          R"({"id":1.5,"email":"e","name":"n","workspaces":[]})",
          R"({"id":"7","email":"e","name":"n","workspaces":[]})",
          R"({"id":7,"email":"e","name":"n"})",
          R"({"id":7,"email":"e","name":"n","workspaces":[{"id":"w","name":"n","role":"r"}]})",
          R"({"id":7,"email":"e","name":"n","workspaces":[{"id":"w","name":"n","role":"r","personal":1}]})",
      }) {
    EXPECT_EQ(decode<Me>(text, false), std::nullopt) << text;
  }
  // A double with no fraction, 3.0, is accepted as the integer 3.
  EXPECT_EQ(decode<Me>(R"({"id":3.0,"email":"e","name":"n","workspaces":[]})", false)->id, 3);
}

TEST(MeTest, EqualityCoversRedactionAndCanonicalText) {
  Me a{1, "e", "Zoë", {}, std::nullopt};
  EXPECT_FALSE(a.redaction.has_value());
  Me b = a;
  b.name = "Zoe\u0308";  // the same name, decomposed
  EXPECT_EQ(a, b);
  // An empty RedactionRules differs from none, so equality tells present rules from absent ones.
  b.redaction = RedactionRules{};
  EXPECT_NE(a, b);
  a.redaction = RedactionRules{};
  EXPECT_EQ(a, b);
}

TEST(ServiceRecordsTest, DecodesWorkspaceAndFolderLists) {
  // The first element uses snake_case and the second camelCase; both decode after renaming.
  auto list = decode<std::vector<WorkspaceInfo>>(
      R"([{"id":"w1","name":"A","personal":true,"default_visibility":"team","role":"owner"},
          {"id":"w2","name":"B","personal":false,"defaultVisibility":"private","role":"member"}])");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<WorkspaceInfo>{{"w1", "A", true, "team", "owner"},
                                               {"w2", "B", false, "private", "member"}}));
  // One bad element fails the whole list.
  EXPECT_EQ(decode<std::vector<WorkspaceInfo>>(
                R"([{"id":"w1","name":"A","personal":true,"default_visibility":"t","role":"o"},
                    {"id":"w2","name":"B","personal":false,"role":"m"}])"),
            std::nullopt);
  // The unknown key "x" is ignored, but null for the required visibility fails the list.
  EXPECT_EQ(decode<std::vector<FolderInfo>>(R"([{"id":"f","name":"N","visibility":"team","x":1}])"),
            (std::vector<FolderInfo>{{"f", "N", "team"}}));
  EXPECT_EQ(decode<std::vector<FolderInfo>>(R"([{"id":"f","name":"N","visibility":null}])"),
            std::nullopt);
}

TEST(ServiceRecordsTest, DecodesRecordingLinksWithURLs) {
  auto links = decode<std::vector<RecordingLink>>(
      R"([{"id":"l","title":"T","workspace":"w","url":"https://x.test/r/abc?y=1"}])");
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::vector<RecordingLink>{{"l", "T", "w", url("https://x.test/r/abc?y=1")}}));
  // An empty string, a URL containing a space, a number and null all fail the url field.
  for (std::string bad : {R"("")", R"("https://x.test/a b")", "5", "null"}) {
    EXPECT_EQ(decode<std::vector<RecordingLink>>(
                  R"([{"id":"l","title":"T","workspace":"w","url":)" + bad + "}]"),
              std::nullopt)
        << bad;
  }
}

TEST(ServiceRecordsTest, DecodesRecordingPages) {
  const std::string item =
      R"({"id":"r1","kind":"video","title":"T","status":"ready","created_at":"2024-05-01T10:20:30Z")";
  auto page = [&](std::string next, std::string itemExtra) {
    // Inserts `next` before "results" and appends `itemExtra` inside the single item.
    return decode<RecordingPage>(R"({"count":12,)" + next + R"("results":[)" + item + itemExtra +
                                 "}]}");
  };
  auto plain = page("", "");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->count, 12);
  EXPECT_EQ(plain->next, std::nullopt);
  ASSERT_EQ(plain->results.size(), 1u);
  EXPECT_EQ(plain->results[0].createdAt, APIClient::decodeDate("2024-05-01T10:20:30Z"));
  EXPECT_EQ(plain->results[0].durationMs, std::nullopt);
  // An explicit null next equals an absent one.
  EXPECT_EQ(page(R"("next":null,)", ""), plain);

  auto full = page(R"("next":"https://x.test/api/recordings/?page=2",)",
                   R"(,"duration_ms":1500,"console_errors":0,"failed_requests":2.0,
                      "thumbnail_url":"https://x.test/t.jpg","more":{"a":1})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->next, url("https://x.test/api/recordings/?page=2"));
  const RecordingItem& r = full->results[0];
  EXPECT_EQ(r.durationMs, 1500);
  EXPECT_EQ(r.consoleErrors, 0);
  EXPECT_EQ(r.failedRequests, 2);
  EXPECT_EQ(r.thumbnailUrl, url("https://x.test/t.jpg"));

  struct Bad {
    std::string next, itemExtra;
  };
  // Integer fields refuse fractions, strings, values past the int64 maximum and booleans. URL
  // fields refuse empty text.
  for (const auto& bad : std::vector<Bad>{
           {"", R"(,"duration_ms":1.5)"},
           {"", R"(,"duration_ms":"15")"},
           {"", R"(,"duration_ms":9223372036854775808)"},
           {"", R"(,"thumbnail_url":"")"},
           {"", R"(,"console_errors":true)"},
           {R"("next":"",)", ""},
           {R"("next":5,)", ""},
       }) {
    EXPECT_EQ(page(bad.next, bad.itemExtra), std::nullopt) << bad.next << bad.itemExtra;
  }
  // An unreadable created_at, like a missing one, fails the whole page.
  EXPECT_EQ(
      decode<RecordingPage>(
          R"({"count":1,"results":[{"id":"r","kind":"k","title":"t","status":"s","created_at":"yesterday"}]})"),
      std::nullopt);
  EXPECT_EQ(decode<RecordingPage>(
                R"({"count":1,"results":[{"id":"r","kind":"k","title":"t","status":"s"}]})"),
            std::nullopt);
}

TEST(ServiceRecordsTest, DecodesReportDestinations) {
  auto onlyStatus = decode<ReportDestinations>(R"({"status":"sent"})");
  ASSERT_TRUE(onlyStatus);
  EXPECT_EQ(*onlyStatus, (ReportDestinations{"sent", std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt}));
  auto emptyIssues = decode<ReportDestinations>(R"({"status":"sent","issues":[]})");
  ASSERT_TRUE(emptyIssues);
  // An empty issues list stays present rather than being folded into absence, so it differs from
  // onlyStatus.
  EXPECT_EQ(emptyIssues->issues, std::vector<ReportDestinations::Issue>{});
  EXPECT_NE(*emptyIssues, *onlyStatus);

  auto full = decode<ReportDestinations>(
      R"({"status":"sent","slack_channel":"#qa","linear_team":"ENG","jira_project":"QA",
          "github_repo":"o/r","issues":[{"service":"github","id":"12","url":"https://x.test/12"}]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (ReportDestinations{"sent", "#qa", "ENG", "QA", "o/r",
                                       std::vector<ReportDestinations::Issue>{
                                           {"github", "12", url("https://x.test/12")}}}));
  // An issue without a url fails, and so does a channel that is not a string.
  EXPECT_EQ(decode<ReportDestinations>(R"({"status":"sent","issues":[{"service":"g","id":"1"}]})"),
            std::nullopt);
  EXPECT_EQ(decode<ReportDestinations>(R"({"status":"sent","slack_channel":7})"), std::nullopt);
}

TEST(ServiceRecordsTest, SendOutcomeEquality) {
  // A precomposed é and e followed by a combining accent compare equal in the message. URL text
  // compares exactly, so a change of case in the path makes the outcomes differ.
  EXPECT_EQ((SendOutcome{false, std::nullopt, "Caf\u00e9"}),
            (SendOutcome{false, std::nullopt, "Cafe\u0301"}));
  EXPECT_NE((SendOutcome{true, url("https://x.test/a"), std::nullopt}),
            (SendOutcome{true, url("https://x.test/A"), std::nullopt}));
}

}  // namespace
}  // namespace orvex
