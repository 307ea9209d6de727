/*
 * Exercises APIClient's device-token and recording endpoints against a local ServiceServer. Each
 * case builds a fresh testing::APIService, so its request log starts empty. A test registers a
 * reply for one method and target, calls one client operation, then compares the APIError caught
 * by errorOf and the request the server recorded with the expected method, path, query, headers
 * and body. Together the cases pin down which statuses each operation maps to a kind of its own
 * and which fall to server(status), how identifiers and queries are percent-encoded, and when the
 * token store is read, written or cleared.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kit/service/api_client.hpp"
#include "kit/service/memory_token_store.hpp"
#include "testing/api_service.hpp"
#include "testing/service_server.hpp"
#include "testing/thrown.hpp"

namespace orvex {
namespace {

using testing::ServiceServer;
using Reply = ServiceServer::Reply;
using Service = testing::APIService;
using testing::errorOf;

// A store whose write always fails: no real store can be made to fail on demand.
class FailingStore : public TokenStore {
 public:
  std::optional<std::string> read() override { return std::nullopt; }
  // Throwing here lets the exchange test check that a token the service granted, but the store
  // cannot keep, surfaces as server(0), the code the error kinds reserve for local failures.
  void write(const std::string&) override { throw std::runtime_error("keyring locked"); }
  void remove() override {}
};

// Only a 201 whose body is JSON with a token string replaces the stored "old". A 400 maps to
// invalidCode. A 401 is reported as server(401) rather than disconnected. A 201 without a token,
// or one that is not JSON, is server(201) and leaves "old" in place.
TEST(EndpointsTest, ExchangeStoresTheTokenAndMapsItsOwnStatuses) {
  struct Case {
    std::string name;
    Reply reply;
    std::optional<APIError> error;
    std::optional<std::string> stored;
  };
  const std::vector<Case> cases = {
      {"201", Reply::json(201, R"({"token":"t"})"), std::nullopt, "t"},
      {"400", Reply::json(400, "{}"), APIError::invalidCode(), "old"},
      {"401 is not disconnected", Reply::json(401, "{}"), APIError::server(401), "old"},
      {"201 without token", Reply::json(201, "{}"), APIError::server(201), "old"},
      {"201 not JSON", Reply::json(201, "<html>"), APIError::server(201), "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store starts with "old", so a stored value other than "old" after the call can only come
    // from exchange.
    Service service("old");
    service.server.once("POST", "/api/devices/exchange/", c.reply);
    std::string token;
    // errorOf yields the caught APIError, or nullopt when the call returned, so one comparison
    // covers both success and failure.
    EXPECT_EQ(errorOf([&] { token = service.client.exchange("c1", "v1"); }), c.error);
    if (!c.error) {
      EXPECT_EQ(token, "t");
    }
    EXPECT_EQ(service.tokens->read(), c.stored);
    auto sent = service.only();
    // The stored token is never attached to the exchange request, even though the store holds
    // "old".
    EXPECT_EQ(sent.headerCount("Authorization"), 0u);
    EXPECT_EQ(nlohmann::json::parse(sent.body),
              (nlohmann::json{{"code", "c1"}, {"verifier", "v1"}}));
  }
  // A plain APIClient over a FailingStore: the 201 with a token reaches a write that throws, and
  // exchange reports it as server(0) instead of letting the runtime_error escape.
  ServiceServer server;
  server.once("POST", "/api/devices/exchange/", Reply::json(201, R"({"token":"t"})"));
  APIClient failing(*platform::URL::parse(server.origin()), std::make_shared<FailingStore>());
  EXPECT_EQ(errorOf([&] { failing.exchange("c", "v"); }), APIError::server(0));
}

// A 200 that lacks the account's fields is server(200) and a 401 is disconnected. A 403 with the
// suspension detail stays server(403), so me() does not apply the detail-based mapping that
// createRecording does.
TEST(EndpointsTest, MeReadsTheAccountWithoutTheErrorMapping) {
  const std::string account = R"({"id":7,"email":"a@b.c","name":"A","workspaces":[]})";
  const std::vector<std::pair<Reply, std::optional<APIError>>> cases = {
      {Reply::json(200, account), std::nullopt},
      {Reply::json(200, "{}"), APIError::server(200)},
      {Reply::json(401, "{}"), APIError::disconnected()},
      {Reply::json(403, R"({"detail":"account_suspended"})"), APIError::server(403)},
  };
  for (const auto& [reply, error] : cases) {
    Service service;
    service.server.once("GET", "/api/me/", reply);
    std::optional<Me> me;
    EXPECT_EQ(errorOf([&] { me = service.client.me(); }), error) << reply.body;
    if (!error) {
      EXPECT_EQ(me->id, 7);
    }
    // The default Service holds token "tok", which goes out as "Device tok".
    EXPECT_EQ(service.only().header("Authorization"), "Device tok");
  }
}

// Every fetch gets the same four replies. A 200 with a well-formed body succeeds, 401 is
// disconnected, 507 stays server(507) (createRecording maps it to workspaceFull), and a 200 with
// truncated JSON is server(200).
TEST(EndpointsTest, FetchesUseTheirPathsAndTheFetchRules) {
  struct Case {
    std::string name;
    std::string path;
    std::string okBody;
    std::function<void(const APIClient&)> call;
  };
  // Identifiers are encoded as a single path segment: the space in "w 1" becomes %20 and the slash
  // in "r/1" becomes %2F, so the identifier cannot add a path level.
  const std::vector<Case> cases = {
      {"workspaces", "/api/workspaces/", "[]", [](auto& c) { c.workspaces(); }},
      {"folders", "/api/workspaces/w%201/folders/", "[]", [](auto& c) { c.folders("w 1"); }},
      {"links", "/api/recording-links/", "[]", [](auto& c) { c.recordingLinks(); }},
      {"report", "/api/recordings/r%2F1/", R"({"status":"ready"})",
       [](auto& c) { c.report("r/1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [reply, error] : std::vector<std::pair<Reply, std::optional<APIError>>>{
             {Reply::json(200, c.okBody), std::nullopt},
             {Reply::json(401, "{}"), APIError::disconnected()},
             {Reply::json(507, "{}"), APIError::server(507)},
             {Reply::json(200, "{\"oops\":"), APIError::server(200)}}) {
      Service service;
      service.server.once("GET", c.path, reply);
      EXPECT_EQ(errorOf([&] { c.call(service.client); }), error) << reply.status;
      // Comparing the received path shows the encoded form reached the wire, not just that a route
      // matched.
      EXPECT_EQ(service.only().path, c.path);
    }
  }
}

// Pins the query string recordings() builds: workspace and page come first, then q only when the
// search has text left after trimming. Trimming removes spaces, tab, newline and the no-break
// space U+00A0, so "   " adds no q and " red dot " sends "red dot". The characters &, =, +, #, %
// and ? and non-ASCII bytes are percent-encoded, é as its UTF-8 bytes %C3%A9. The slash and the
// listed sub-delimiters stay literal, and page is sent as given, even -2.
TEST(EndpointsTest, RecordingsQueryEncoding) {
  struct Case {
    std::string workspace, search;
    std::int64_t page;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"w1", "   ", 1, "workspace=w1&page=1"},
      {"w1", " red dot ", 3, "workspace=w1&page=3&q=red%20dot"},
      {"w1", "a&b=c", 1, "workspace=w1&page=1&q=a%26b%3Dc"},
      {"w1", "1+1", 1, "workspace=w1&page=1&q=1%2B1"},
      {"w1", "a/b", 1, "workspace=w1&page=1&q=a/b"},
      {"w1", "#%?", 1, "workspace=w1&page=1&q=%23%25%3F"},
      {"w1", "!$'()*,-.:;_~@", 1, "workspace=w1&page=1&q=!$'()*,-.:;_~@"},
      {"w 1", "\u00e9", -2, "workspace=w%201&page=-2&q=%C3%A9"},
      {"w1", "\n\tx\u00a0", 1, "workspace=w1&page=1&q=x"},
  };
  for (const Case& c : cases) {
    Service service;
    service.server.on("GET", "/api/recordings/", Reply::json(200, R"({"count":0,"results":[]})"));
    service.client.recordings(c.workspace, c.search, c.page);
    EXPECT_EQ(service.only().query, c.query) << c.search;
  }
}

// With no token, nothing is sent. With a token, one DELETE carrying it goes out, and the store
// ends empty whether the service answers 204, 401 or 500. The header still holds the token, so it
// is read before the store is cleared.
TEST(EndpointsTest, SignOutForgetsTheTokenFirstWhateverTheServiceSays) {
  {
    Service service(std::nullopt);
    service.client.signOut();
    EXPECT_TRUE(service.server.requests().empty());
  }
  for (int status : {204, 401, 500}) {
    Service service("tok");
    service.server.once("DELETE", "/api/devices/current/", Reply::json(status, "{}"));
    service.client.signOut();
    EXPECT_EQ(service.tokens->read(), std::nullopt);
    auto sent = service.only();
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(sent.header("Authorization"), "Device tok");
  }
  // Nothing listens at closedPortOrigin, so the DELETE fails at the transport; signOut still
  // returns normally and the token is gone.
  APIClient offline(*platform::URL::parse(ServiceServer::closedPortOrigin()),
                    std::make_shared<MemoryTokenStore>("tok"));
  offline.signOut();
  EXPECT_EQ(offline.tokens()->read(), std::nullopt);
}

// send() returns a SendOutcome instead of throwing. An unknown destination, or a missing token,
// yields an outcome without any request. A 200 counts as sent whatever its body, carrying a URL
// only when "url" is a string. A failure keeps the service's detail text, even on 401, and a 500
// without one gives the default outcome.
TEST(EndpointsTest, SendFoldsEveryOutcome) {
  struct Case {
    std::string name;
    std::string destination;
    std::optional<Reply> reply;  // none: nothing may be sent
    SendOutcome outcome;
    // Defaults to a stored token, so only the no-token case says otherwise.
    std::optional<std::string> token = "tok";
  };
  // Destinations are matched exactly: "Slack" is refused like "teams", before anything is sent.
  const std::vector<Case> cases = {
      {"unknown destination", "teams", std::nullopt, {}},
      {"wrong case", "Slack", std::nullopt, {}},
      {"200 with a URL",
       "slack",
       Reply::json(200, R"({"url":"https://x.test/1"})"),
       {true, platform::URL::parse("https://x.test/1"), std::nullopt}},
      {"200 with a number as URL", "jira", Reply::json(200, R"({"url":5})"), {true, {}, {}}},
      {"200 not JSON", "github", Reply::json(200, "ok"), {true, {}, {}}},
      {"403 with detail",
       "linear",
       Reply::json(403, R"({"detail":"no access"})"),
       {false, {}, "no access"}},
      {"401 keeps the service's detail",
       "slack",
       Reply::json(401, R"({"detail":"expired"})"),
       {false, {}, "expired"}},
      {"500 without detail", "slack", Reply::json(500, "[1]"), {}},
      {"no token", "slack", std::nullopt, {false, {}, "Connect your account again."}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Service service(c.token);
    if (c.reply)
      service.server.once("POST", "/api/recordings/r%201/" + c.destination + "/", *c.reply);
    EXPECT_EQ(service.client.send("r 1", c.destination), c.outcome);
    // The count shows that the early refusals never reach the network.
    EXPECT_EQ(service.server.requests().size(), c.reply ? 1u : 0u);
  }
}

// createRecording posts the NewRecording as snake_case JSON and reads back the id, the share URL
// and one upload slot per file.
TEST(EndpointsTest, CreateRecordingSendsTheRecordAndReadsTheSlots) {
  NewRecording recording;
  recording.workspace = "w";
  recording.kind = "video";
  recording.title = "T";
  recording.description = "D";
  recording.pageTitle = "Page";
  recording.durationMs = 1500;
  recording.files["video"] = {"video/mp4", 10};
  // A file without a size is written with no "size" key, as the logs entry of the expected body
  // shows.
  recording.files["logs"] = {"application/gzip", std::nullopt};

  const std::string created =
      R"({"id":"r1","share_url":"https://s.test/r1","extra":1,
          "uploads":{"video":{"url":"https://u.test/v?sig=1","chunk_bytes":5242880}}})";
  // Keys are converted from snake_case before they are read, so keys already in that form read
  // the same.
  const std::string converted =
      R"({"id":"r1","shareUrl":"https://s.test/r1",
          "uploads":{"video":{"url":"https://u.test/v?sig=1","chunkBytes":5242880}}})";
  // Both spellings decode to the same CreatedRecording, and unknown keys such as "extra" are
  // ignored.
  for (const std::string& body : {converted, created}) {
    Service service;
    service.server.once("POST", "/api/recordings/", Reply::json(201, body));
    CreatedRecording reply = service.client.createRecording(recording);
    EXPECT_EQ(reply.id(), "r1");
    EXPECT_EQ(reply.shareUrl().text(), "https://s.test/r1");
    EXPECT_EQ(reply.uploads().at("video"), (UploadSlot{"https://u.test/v?sig=1", 5242880}));
  }
  Service service;
  service.server.once("POST", "/api/recordings/", Reply::json(201, created));
  service.client.createRecording(recording);
  auto sent = service.only();
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // Fields the test never set still appear: page_url as an empty string, and client as "mac",
  // which the recording does not carry.
  EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json::parse(R"({
      "workspace":"w","kind":"video","title":"T","description":"D","page_url":"",
      "page_title":"Page","duration_ms":1500,"client":"mac",
      "files":{"video":{"content_type":"video/mp4","size":10},
               "logs":{"content_type":"application/gzip"}}})"));

  // Failures include: a reply without uploads, an upload URL with the file scheme, a fractional
  // chunk size, and a good body under 200 instead of 201. They also cover the statuses
  // createRecording maps itself: 507 is workspaceFull, and 403 with account_suspended is
  // suspended.
  const std::vector<std::pair<Reply, APIError>> failures = {
      {Reply::json(201, R"({"id":"r1","share_url":"https://s.test/r1"})"), APIError::server(201)},
      {Reply::json(201, R"({"id":"r1","share_url":"https://s.test/r1","uploads":{"video":
          {"url":"file:///etc/passwd","chunk_bytes":1}}})"),
       APIError::server(201)},
      {Reply::json(201, R"({"id":"r1","share_url":"https://s.test/r1","uploads":{"video":
          {"url":"https://u.test/v","chunk_bytes":1.5}}})"),
       APIError::server(201)},
      {Reply::json(200, created), APIError::server(200)},
      {Reply::json(404, "{}"), APIError::server(404)},
      {Reply::json(507, "{}"), APIError::workspaceFull()},
      {Reply::json(401, "{}"), APIError::disconnected()},
      {Reply::json(403, R"({"detail":"account_suspended"})"), APIError::suspended()},
  };
  for (const auto& [reply, error] : failures) {
    Service failing;
    failing.server.once("POST", "/api/recordings/", reply);
    EXPECT_EQ(errorOf([&] { failing.client.createRecording(recording); }), error) << reply.body;
  }
}

// A 200 with any body completes. A 409 completes only when its detail is exactly "not_uploading";
// with storage_full it is storageFull, and any other 409 is server(409). Without details, the
// request has no body and no Content-Type.
TEST(EndpointsTest, CompleteSucceedsOn200AndOnNotUploading) {
  const std::vector<std::pair<Reply, std::optional<APIError>>> cases = {
      {Reply::json(200, "anything"), std::nullopt},
      {Reply::json(409, R"({"detail":"not_uploading"})"), std::nullopt},
      {Reply::json(409, R"({"detail":"other"})"), APIError::server(409)},
      {Reply::json(409, "not json"), APIError::server(409)},
      {Reply::json(409, R"({"detail":"storage_full"})"), APIError::storageFull()},
      {Reply::json(201, "{}"), APIError::server(201)},
      {Reply::json(404, "{}"), APIError::server(404)},
      {Reply::json(401, "{}"), APIError::disconnected()},
  };
  for (const auto& [reply, error] : cases) {
    Service service;
    service.server.once("POST", "/api/recordings/r%2F1/complete/", reply);
    EXPECT_EQ(errorOf([&] { service.client.complete("r/1", std::nullopt); }), error)
        << reply.status << reply.body;
    auto sent = service.only();
    EXPECT_EQ(sent.body, "");
    EXPECT_EQ(sent.headerCount("Content-Type"), 0u);
  }

  Service service;
  service.server.once("POST", "/api/recordings/r1/complete/", Reply::json(200, "{}"));
  UploadForm form;
  form.workspaceId = "w";
  // With details, the body is JSON, and its sizes map holds the video size given first to
  // CompleteDetails, here {"video":10}.
  service.client.complete("r1", CompleteDetails(10, std::nullopt, false, 5, form));
  EXPECT_EQ(service.only().header("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(service.only().body)["sizes"], (nlohmann::json{{"video", 10}}));

  APIClient offline(*platform::URL::parse(ServiceServer::closedPortOrigin()),
                    std::make_shared<MemoryTokenStore>("tok"));
  // A transport failure to a closed port is offline, not server(0).
  EXPECT_EQ(errorOf([&] { offline.complete("r1", std::nullopt); }), APIError::offline());
}

// Every status returns normally, and with no token nothing is sent.
TEST(EndpointsTest, DeleteRecordingDropsEveryFailure) {
  for (int status : {204, 404, 500}) {
    Service service;
    service.server.once("DELETE", "/api/recordings/r%201/", Reply::json(status, "{}"));
    service.client.deleteRecording("r 1");
    EXPECT_EQ(service.only().method, "DELETE");
  }
  Service signedOut(std::nullopt);
  signedOut.client.deleteRecording("r1");
  EXPECT_TRUE(signedOut.server.requests().empty());
}

}  // namespace
}  // namespace orvex
