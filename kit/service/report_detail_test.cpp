/*
 * Tests the detail's decoding from snake_case JSON, isVideo and the media accessors, and
 * APIClient::recording against a local ServiceServer. Each case builds a body by adding members to
 * kRequired or dropping them, decodes it after convertFromSnakeCase, and compares the result with
 * base(). Since a failed decode shows as none, one table of bad inputs can check that each of them
 * fails the whole record.
 */
#include "kit/service/report_detail.hpp"

#include <gtest/gtest.h>

#include "kit/service/api_client.hpp"
#include "kit/service/memory_token_store.hpp"
#include "platform/log.hpp"
#include "testing/service_server.hpp"
#include "testing/thrown.hpp"

namespace orvex {
namespace {

using testing::ServiceServer;

// The parse result is dereferenced without a check, so this is only for literal texts that parse
// as URLs.
platform::URL url(const std::string& text) { return *platform::URL::parse(text); }

// The required fields; each case adds members after them or drops one of them.
const std::string kRequired =
    R"("id":"r1","kind":"video","title":"Bug","status":"ready",)"
    R"("created_at":"2024-05-01T10:20:30Z","share_url":"https://orvex.test/r/r1",)"
    R"("media":{"video":"https://cdn.test/v.mp4","logs":"https://cdn.test/l.json.gz"})";

// Wraps the members in braces, renames the keys with convertFromSnakeCase as the generic fetch
// does, and turns a DecodingError into none; any other exception propagates and fails the test.
std::optional<ReportDetail> decode(const std::string& members) {
  try {
    return convertFromSnakeCase(nlohmann::json::parse("{" + members + "}")).get<ReportDetail>();
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

// The record that kRequired alone decodes to: every optional field none, and media holding only
// the video and logs roles.
ReportDetail base() {
  return ReportDetail{
      .id = "r1",
      .kind = "video",
      .title = "Bug",
      .status = "ready",
      .createdAt = *platform::parseInternetDateTime("2024-05-01T10:20:30Z",
                                                    platform::SecondFraction::absent),
      .shareUrl = url("https://orvex.test/r/r1"),
      .media = {{"video", url("https://cdn.test/v.mp4")},
                {"logs", url("https://cdn.test/l.json.gz")}},
  };
}

TEST(ReportDetailTest, DecodesRequiredAndOptionalFields) {
  EXPECT_EQ(decode(kRequired), base());
  // Null for an optional record or text decodes as absent, and the unknown key "x" is ignored.
  EXPECT_EQ(decode(kRequired + R"(,"ai":null,"created_by":null,"page_url":null,"x":[1])"), base());

  ReportDetail full = base();
  full.durationMs = 1500;
  // pageUrl is kept as text, so a string that is not a URL still decodes.
  full.pageUrl = "not a url at all";
  full.description = "steps";
  full.consoleErrors = 2;
  // A zero count stays a present zero, which differs from an absent value.
  full.failedRequests = 0;
  full.thumbnailUrl = url("https://cdn.test/t.png");
  full.ai = ReportDetail::AI{"done", "T", "S", std::vector<std::string>{"a", "b"}, "cause"};
  full.createdBy = ReportDetail::Person{"Ann"};
  full.isCreator = true;
  EXPECT_EQ(decode(kRequired + R"(,"duration_ms":1500,"page_url":"not a url at all",)"
                               R"("description":"steps","console_errors":2,"failed_requests":0,)"
                               R"("thumbnail_url":"https://cdn.test/t.png","ai":{"status":"done",)"
                               R"("title":"T","summary":"S","steps":["a","b"],)"
                               R"("likely_cause":"cause"},"created_by":{"name":"Ann"},)"
                               R"("is_creator":true)"),
            full);

  ReportDetail onlyStatus = base();
  // An AI summary carrying only its status has every optional field none.
  onlyStatus.ai =
      ReportDetail::AI{"pending", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(decode(kRequired + R"(,"ai":{"status":"pending"})"), onlyStatus);

  // Other media roles are kept; an empty media object is a detail without files.
  auto other = decode(kRequired.substr(0, kRequired.find(R"("media")")) +
                      R"("media":{"image":"https://cdn.test/i.png","extra":"https://cdn.test/x"})");
  // other comes from kRequired cut just before "media", which keeps the comma after share_url,
  // followed by a media object with the image role and an unnamed role.
  ASSERT_TRUE(other);
  // The image accessor reads the "image" role; "extra" is kept in media but has no accessor of its
  // own.
  EXPECT_EQ(other->image(), url("https://cdn.test/i.png"));
  EXPECT_EQ(other->media.at("extra"), url("https://cdn.test/x"));
  EXPECT_EQ(other->video(), std::nullopt);
  EXPECT_EQ(other->logs(), std::nullopt);
  // base holds the video and logs roles, so those two accessors give their URLs.
  EXPECT_EQ(base().video(), url("https://cdn.test/v.mp4"));
  EXPECT_EQ(base().logs(), url("https://cdn.test/l.json.gz"));
}

TEST(ReportDetailTest, AnyBadFieldFailsTheWholeRecord) {
  // Removes one key from the parsed required object and strips the outer braces, so a case can
  // append a replacement member after the rest.
  auto without = [](const std::string& key) {
    nlohmann::json value = nlohmann::json::parse("{" + kRequired + "}");
    value.erase(key);
    std::string text = value.dump();
    return text.substr(1, text.size() - 2);
  };
  // Each case drops a required key, replaces one with a bad value, or adds an optional member of
  // the wrong type or shape; every one must decode to none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no id", without("id")},
      {"no media", without("media")},
      {"no share url", without("share_url")},
      {"no created_at", without("created_at")},
      {"date without time", without("created_at") + R"(,"created_at":"2024-05-01")"},
      {"share url that does not parse", without("share_url") + R"(,"share_url":"http://a b")"},
      {"thumbnail url that does not parse", kRequired + R"(,"thumbnail_url":"http://a b")"},
      {"media url that does not parse", without("media") + R"(,"media":{"video":"http://a b"})"},
      {"media not an object", without("media") + R"(,"media":["https://cdn.test/v"])"},
      {"ai without status", kRequired + R"(,"ai":{"title":"T"})"},
      {"created_by without name", kRequired + R"(,"created_by":{})"},
      {"optional integer as text", kRequired + R"(,"duration_ms":"5")"},
      {"optional flag as number", kRequired + R"(,"is_creator":1)"},
      {"steps of numbers", kRequired + R"(,"ai":{"status":"s","steps":[1]})"},
      {"title as number", without("title") + R"(,"title":5)"},
  };
  // The case name goes into the failure message to show which input decoded when it should not
  // have.
  for (const auto& [name, members] : cases) EXPECT_EQ(decode(members), std::nullopt) << name;
}

TEST(ReportDetailTest, IsVideoOnlyForVideoAndReplay) {
  // Only the exact lower-case kinds give true; a case variant or an empty kind gives false.
  for (const auto& [kind, video] : std::vector<std::pair<std::string, bool>>{{"video", true},
                                                                             {"replay", true},
                                                                             {"screenshot", false},
                                                                             {"Video", false},
                                                                             {"REPLAY", false},
                                                                             {"", false}}) {
    ReportDetail detail = base();
    detail.kind = kind;
    EXPECT_EQ(detail.isVideo(), video) << kind;
  }
}

TEST(ReportDetailTest, RecordingFetchesTheDetailWithTheFetchRules) {
  ServiceServer server;
  // The client reaches the local server with the stored token "abc".
  APIClient client(url(server.origin()), std::make_shared<MemoryTokenStore>("abc"));
  platform::ScopedLogCapture log;
  // The route answers with the kRequired body, so the fetch must equal base().
  server.on("GET", "/api/recordings/r1/", ServiceServer::Reply::json(200, "{" + kRequired + "}"));
  EXPECT_EQ(client.recording("r1"), base());
  ASSERT_EQ(server.requests().size(), 1u);
  // A single request is sent, and it carries the token in the Authorization header as "Device
  // abc".
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Device abc");

  // The identifier cannot leave its path segment.
  server.on("GET", "/api/recordings/a%2F%2E%2E%3Fx/", ServiceServer::Reply::json(401, "{}"));
  // Runs one fetch and returns the APIError it throws.
  auto fails = [&](const std::string& id) {
    return testing::thrown<APIError>([&] { client.recording(id); });
  };
  // The encoded route answers 401, which the client reports as disconnected; the request target
  // shows the slash, dots and question mark percent-encoded.
  EXPECT_EQ(fails("a/..?x"), APIError::disconnected());
  EXPECT_EQ(server.requests().back().target, "/api/recordings/a%2F%2E%2E%3Fx/");

  // A 200 reply missing required keys, a 200 reply that is not JSON, a 204, a 403 and a 507 each
  // give APIError::server with the reply's status.
  const std::vector<std::pair<ServiceServer::Reply, APIError>> cases = {
      {ServiceServer::Reply::json(200, R"({"id":"r2"})"), APIError::server(200)},
      {ServiceServer::Reply::json(200, "not json"), APIError::server(200)},
      {ServiceServer::Reply::json(204, ""), APIError::server(204)},
      {ServiceServer::Reply::json(403, R"({"detail":"account_suspended"})"), APIError::server(403)},
      {ServiceServer::Reply::json(507, "{}"), APIError::server(507)},
  };
  for (const auto& [reply, error] : cases) {
    server.once("GET", "/api/recordings/r2/", reply);
    EXPECT_EQ(fails("r2"), error) << reply.status;
  }

  // The request count is kept so the signed-out fetch can be checked to send nothing.
  std::size_t sent = server.requests().size();
  // With no token stored, the fetch throws disconnected before any request, which the unchanged
  // count confirms.
  APIClient signedOut(url(server.origin()), std::make_shared<MemoryTokenStore>(std::nullopt));
  EXPECT_EQ(testing::thrown<APIError>([&] { signedOut.recording("r1"); }),
            APIError::disconnected());
  EXPECT_EQ(server.requests().size(), sent);
}

}  // namespace
}  // namespace orvex
