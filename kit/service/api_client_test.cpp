/*
 * Tests APIClient against a local ServiceServer that records every request it receives and can be
 * set to answer a method and path with a fixed reply or a transport fault. The helpers build a
 * client from an origin, an in-memory token store and a URLSession, and build a LogEntry shaped
 * like the client's api error lines. The cases cover header assembly, URL joining and escaping,
 * mapping statuses to errors, date decoding, logging of failed statuses, refusing unusable tokens
 * and headers, transport faults, reply size limits and typed fetching. Most tests check the
 * server's recorded requests or the captured log, so each request is verified on the wire as well
 * as by its return value.
 */
#include "kit/service/api_client.hpp"

#include <gtest/gtest.h>

#include "kit/service/memory_token_store.hpp"
#include "kit/service/workspace_info.hpp"
#include "platform/log.hpp"
#include "platform/version.hpp"
#include "testing/api_service.hpp"
#include "testing/service_server.hpp"
#include "testing/thrown.hpp"

namespace orvex {
namespace {

using platform::LogEntry;
using platform::LogLevel;
using testing::errorOf;
using testing::ServiceServer;

// Dereferences the parse result without a check, so only origins known to parse may be passed in.
platform::URL url(const std::string& text) { return *platform::URL::parse(text); }

// The token defaults to "abc", so a client built without one sends "Device abc". Passing
// std::nullopt gives a signed-out store.
APIClient clientOf(const std::string& origin, std::optional<std::string> token = "abc",
                   platform::URLSession::Configuration configuration = {}) {
  return APIClient(url(origin), std::make_shared<MemoryTokenStore>(std::move(token)),
                   std::make_shared<platform::URLSession>(configuration));
}

// This is the entry the client is expected to log for a failure: this subsystem, the "api"
// category and error level, so each test only supplies the message text.
LogEntry apiError(std::string message) {
  return LogEntry{"dev.orvex.mac", "api", LogLevel::error, std::move(message)};
}

TEST(APIClientTest, AssemblesHeaders) {
  // An expected header set to std::nullopt means that header must be absent from the received
  // request.
  struct Case {
    std::string name;
    bool authorized;
    std::optional<std::string> token;
    platform::HTTPHeaders headers;
    std::optional<Bytes> body;
    std::optional<std::string> accept, userAgent, authorization, contentType;
  };
  const std::string agent = APIClient::userAgent();
  // "caller replaces defaults" uses a lowercase user-agent and still replaces the default
  // User-Agent, so header names match without regard to case. "body forces JSON type" expects a
  // caller's text/plain Content-Type to become application/json when there is a body.
  // "unauthorized ignores token" sends no Authorization even though a token is given.
  const std::vector<Case> cases = {
      {"stored token",
       true,
       std::nullopt,
       {},
       std::nullopt,
       "application/json",
       agent,
       "Device abc",
       std::nullopt},
      {"given token wins",
       true,
       "xyz",
       {},
       std::nullopt,
       "application/json",
       agent,
       "Device xyz",
       std::nullopt},
      {"unauthorized ignores token",
       false,
       "xyz",
       {},
       std::nullopt,
       "application/json",
       agent,
       std::nullopt,
       std::nullopt},
      {"caller replaces defaults",
       true,
       std::nullopt,
       {{"user-agent", "Probe/1"}, {"Accept", "text/plain"}, {"Authorization", "Other"}},
       std::nullopt,
       "text/plain",
       "Probe/1",
       "Other",
       std::nullopt},
      {"body forces JSON type",
       false,
       std::nullopt,
       {{"Content-Type", "text/plain"}},
       toBytes(R"({"a":1})"),
       "application/json",
       agent,
       std::nullopt,
       "application/json"},
  };
  ServiceServer server;
  APIClient client = clientOf(server.origin());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server keeps every earlier request, so this index picks out the one this case sends.
    auto before = server.requests().size();
    client.request("POST", "api/probe/", c.body, c.authorized, c.token, c.headers);
    auto received = server.requests().at(before);
    EXPECT_EQ(received.header("Accept"), c.accept);
    EXPECT_EQ(received.header("User-Agent"), c.userAgent);
    EXPECT_EQ(received.header("Authorization"), c.authorization);
    EXPECT_EQ(received.header("Content-Type"), c.contentType);
    for (const char* name : {"Accept", "User-Agent", "Authorization", "Content-Type"}) {
      // At most one of each header means a caller's header replaces the default instead of being
      // sent next to it.
      EXPECT_LE(received.headerCount(name), 1u) << name;
    }
    // With no body, the server must see an empty body.
    EXPECT_EQ(received.body, c.body ? std::string(asText(*c.body)) : "");
  }
  // The default agent is "Orvex-Mac/" followed by the short version.
  EXPECT_EQ(agent, "Orvex-Mac/" + platform::shortVersion());
}

TEST(APIClientTest, BuildsURLs) {
  struct Case {
    std::string origin;
    std::string path;
    std::string expected;
  };
  // Escaped once here, then embedded in both a path and a query below.
  const std::string id = APIClient::pathIdentifier("a/b?c d");
  const std::vector<Case> cases = {
      {"http://h:1", "api/me/", "http://h:1/api/me/"},
      {"http://h:1/", "api/recordings/?workspace=w1&page=2",
       "http://h:1/api/recordings/?workspace=w1&page=2"},
      {"http://h:1/base", "api/recordings/?workspace=w1&page=2",
       "http://h:1/base/api/recordings/?workspace=w1&page=2"},
      {"http://h:1/base/", "api/me/", "http://h:1/base/api/me/"},
      {"http://h:1", "api/me/?", "http://h:1/api/me/"},
      {"http://h:1", "api/reports/" + id + "/", "http://h:1/api/reports/a%2Fb%3Fc%20d/"},
      {"http://h:1", "api/x y/é/", "http://h:1/api/x%20y/%C3%A9/"},
      {"http://h:1", "api/r/?q=%2F%20", "http://h:1/api/r/?q=%2F%20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(APIClient::requestURL(url(c.origin), c.path), c.expected)
        << c.origin << " " << c.path;
  }

  // The server sees the escaped identifier as one path segment.
  ServiceServer server;
  // Over the wire, the base path stays in front and the escaped identifier arrives unchanged in
  // both the path and the query.
  clientOf(server.origin() + "/base").request("GET", "api/reports/" + id + "/?w=" + id);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/base/api/reports/a%2Fb%3Fc%20d/?w=a%2Fb%3Fc%20d");
}

TEST(APIClientTest, PathIdentifierKeepsOnlyLettersDigitsDashAndUnderscore) {
  EXPECT_EQ(APIClient::pathIdentifier("Rec-01_ab"), "Rec-01_ab");
  // Every byte except letters, digits, '-' and '_' is encoded as uppercase hex, including '.', '~'
  // and '%'. Non-ASCII is encoded per UTF-8 byte, so "ü" becomes "%C3%BC", and an empty identifier
  // stays empty.
  EXPECT_EQ(APIClient::pathIdentifier("a.b~c/d?e&f=%"), "a%2Eb%7Ec%2Fd%3Fe%26f%3D%25");
  EXPECT_EQ(APIClient::pathIdentifier("ü"), "%C3%BC");
  EXPECT_EQ(APIClient::pathIdentifier(""), "");
}

TEST(APIClientTest, MapsErrorsInRuleOrder) {
  struct Case {
    std::int64_t status;
    std::string body;
    APIError expected;
  };
  // Rules in order: 401 is disconnected whatever the body. A detail of "storage_full" is
  // storageFull at 400 and at 507. A 507 without it, or "workspace_storage_full" at 413, is
  // workspaceFull. "account_suspended" at 403 matches only with exact case. A non-string detail,
  // an empty or non-object body, or the word under another key falls back to server(status).
  const std::vector<Case> cases = {
      {401, R"({"detail":"storage_full"})", APIError::disconnected()},
      {401, "", APIError::disconnected()},
      {400, R"({"detail":"storage_full"})", APIError::storageFull()},
      {507, R"({"detail":"storage_full"})", APIError::storageFull()},
      {507, "not json", APIError::workspaceFull()},
      {413, R"({"detail":"workspace_storage_full"})", APIError::workspaceFull()},
      {403, R"({"detail":"account_suspended"})", APIError::suspended()},
      {403, R"({"detail":"Account_Suspended"})", APIError::server(403)},
      {403, R"({"detail":5})", APIError::server(403)},
      {403, "", APIError::server(403)},
      {404, R"(["storage_full"])", APIError::server(404)},
      {500, "", APIError::server(500)},
      {500, R"({"detail":null,"other":"storage_full"})", APIError::server(500)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(APIClient::error(c.status, asBytes(c.body)), c.expected) << c.status << " " << c.body;
  }
}

TEST(APIClientTest, ErrorEqualityAndPermanence) {
  // Errors compare by kind and status, so server(401) differs from disconnected. Only suspended
  // and workspaceFull are permanent here, and what() spells a server error as "server(404)".
  EXPECT_EQ(APIError::server(0), APIError::server(0));
  EXPECT_NE(APIError::server(401), APIError::disconnected());
  EXPECT_NE(APIError::server(500), APIError::server(502));
  EXPECT_TRUE(APIError::suspended().isPermanent());
  EXPECT_TRUE(APIError::workspaceFull().isPermanent());
  EXPECT_FALSE(APIError::storageFull().isPermanent());
  EXPECT_FALSE(APIError::server(403).isPermanent());
  EXPECT_STREQ(APIError::server(404).what(), "server(404)");
}

TEST(APIClientTest, DecodesServiceDates) {
  using namespace std::chrono;
  auto at = [](int h, int m, int s, int ms) {
    return platform::Instant(sys_days(2024y / May / 1) + hours(h) + minutes(m) + seconds(s) +
                             milliseconds(ms));
  };
  struct Good {
    std::string text;
    platform::Instant expected;
  };
  // An offset is subtracted to reach UTC: 12:20:30+02:00 is 10:20:30Z, and 10:20:30.5-01:30 is
  // 11:50:30.500Z. Fractions keep milliseconds by truncation, so .123999 gives 123 ms and not 124.
  const std::vector<Good> good = {
      {"2024-05-01T10:20:30.500Z", at(10, 20, 30, 500)},
      {"2024-05-01T10:20:30Z", at(10, 20, 30, 0)},
      {"2024-05-01T12:20:30+02:00", at(10, 20, 30, 0)},
      {"2024-05-01T10:20:30.123456+02:00", at(8, 20, 30, 123)},
      {"2024-05-01T10:20:30.5-01:30", at(11, 50, 30, 500)},
      {"2024-05-01T10:20:30.123999Z", at(10, 20, 30, 123)},
  };
  for (const auto& g : good) {
    EXPECT_EQ(APIClient::decodeDate(g.text), g.expected) << g.text;
  }
  // Rejected inputs: a date alone, a space separator, no zone, impossible dates such as February
  // 30, month 13 or hour 24, an empty fraction, and trailing characters. Each error message is
  // "Not a date: " followed by the input.
  for (std::string bad :
       {"2024-05-01", "yesterday", "", "2024-05-01 10:20:30Z", "2024-05-01T10:20:30",
        "2024-02-30T10:20:30Z", "2023-13-01T10:20:30Z", "2024-05-01T24:00:00Z",
        "2024-05-01T10:20:30.Z", "2024-05-01T10:20:30Zx"}) {
    try {
      APIClient::decodeDate(bad);
      // Reached only when nothing is thrown. An exception of another type escapes the catch and
      // fails the test by itself.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const DecodingError& error) {
      EXPECT_EQ(std::string(error.what()), "Not a date: " + bad);
    }
  }
  // 29 February is accepted in the leap year 2024.
  EXPECT_EQ(APIClient::decodeDate("2024-02-29T00:00:00Z"),
            platform::Instant(sys_days(2024y / February / 29)));
  // The JSON overload needs a string, so a numeric timestamp is a DecodingError.
  EXPECT_THROW(APIClient::decodeDate(nlohmann::json(1714558830)), DecodingError);
}

TEST(APIClientTest, ReturnsStatusesAndLogsFailedOnes) {
  ServiceServer server;
  server.on("GET", "/api/missing/", ServiceServer::Reply::json(404, R"({"detail":"not_here"})"));
  server.on("GET", "/api/moved/", [] {
    ServiceServer::Reply reply = ServiceServer::Reply::json(302, "");
    reply.headers = {{"Location", "/api/elsewhere/"}};
    return reply;
  }());
  server.on("GET", "/api/ok/", ServiceServer::Reply::json(200, R"({"fine":true})"));
  APIClient client = clientOf(server.origin());
  platform::ScopedLogCapture log;

  // A non-2xx status is returned with its body rather than thrown.
  auto missing = client.request("GET", "api/missing/?q=1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(asText(missing.data), R"({"detail":"not_here"})");
  // Redirects are statuses like any other: nothing follows them.
  EXPECT_EQ(client.request("GET", "api/moved/").status, 302);
  EXPECT_EQ(client.request("GET", "api/ok/").status, 200);
  // No route is registered for this path, so the server answers 404. The request is sent
  // unauthorized.
  EXPECT_EQ(client.request("DELETE", "api/none/", std::nullopt, false).status, 404);

  EXPECT_EQ(server.requests().size(), 4u);
  // Only the two 404s are logged, not the 302 or the 200. Each line uses the path as the caller
  // passed it, query included, followed by the status and the detail.
  EXPECT_EQ(log.entries(), (std::vector<LogEntry>{apiError("GET api/missing/?q=1 → 404 not_here"),
                                                  apiError("DELETE api/none/ → 404 not_found")}));
}

TEST(APIClientTest, UnusableTokensAndHeadersSendNothing) {
  ServiceServer server;
  platform::ScopedLogCapture log;
  // A missing token, or one holding CR, LF or NUL, makes an authorized request fail as
  // disconnected before anything is sent.
  for (std::optional<std::string> token :
       {std::optional<std::string>(), std::optional<std::string>("abc\r\nX-Evil: 1"),
        std::optional<std::string>("abc\n"), std::optional<std::string>(std::string("a\0b", 3))}) {
    EXPECT_EQ(errorOf([&] { clientOf(server.origin(), token).request("GET", "api/me/"); }),
              APIError::disconnected());
  }
  // A store that cannot be read counts as having no token.
  struct Broken : TokenStore {
    // A read that throws must count as having no token, not let the exception through.
    std::optional<std::string> read() override { throw std::runtime_error("locked"); }
    void write(const std::string&) override {}
    void remove() override {}
  };
  APIClient broken(url(server.origin()), std::make_shared<Broken>());
  EXPECT_EQ(errorOf([&] { broken.request("GET", "api/me/"); }), APIError::disconnected());
  // Token problems are not logged.
  EXPECT_TRUE(log.entries().empty());

  APIClient client = clientOf(server.origin());
  // A line break or NUL in a header name or value is refused as server(0), unlike token problems.
  for (platform::HTTPHeaders headers :
       {platform::HTTPHeaders{{"X-A", "v\r\nX-Evil: 1"}}, platform::HTTPHeaders{{"X-A\n", "v"}},
        platform::HTTPHeaders{{"X-A", std::string("v\0w", 3)}}}) {
    EXPECT_EQ(errorOf([&] { client.request("GET", "api/me/", std::nullopt, true, {}, headers); }),
              APIError::server(0));
  }
  // None of the refused requests reached the server.
  EXPECT_TRUE(server.requests().empty());
  // One log line for each refused header set.
  ASSERT_EQ(log.entries().size(), 3u);
  EXPECT_EQ(log.entries()[0],
            apiError("GET api/me/ failed: refused a header field holding a line break or NUL"));
}

// A refused connection, a close without a reply and silence past the timeout are all offline. A
// malformed reply is server(0). Offline log lines carry the session's numeric error code, and the
// malformed reply's line carries the session's error text.
TEST(APIClientTest, TransportFaultsAreOfflineOrServerZero) {
  using Fault = ServiceServer::Fault;
  ServiceServer server;
  server.on("GET", "/api/close/", ServiceServer::Reply::failure(Fault::closeWithoutReply));
  server.on("GET", "/api/garbage/", ServiceServer::Reply::failure(Fault::garbage));
  server.on("GET", "/api/silence/", ServiceServer::Reply::failure(Fault::silence));
  // A one-second timeout keeps the silence case short.
  platform::URLSession::Configuration quick{std::chrono::seconds(1)};
  APIClient client = clientOf(server.origin(), "abc", quick);
  // This origin never reaches the server, which is why only three requests are recorded.
  APIClient nowhere = clientOf(ServiceServer::closedPortOrigin(), "abc", quick);
  platform::ScopedLogCapture log;

  EXPECT_EQ(errorOf([&] { nowhere.request("GET", "api/me/"); }), APIError::offline());
  EXPECT_EQ(errorOf([&] { client.request("GET", "api/close/"); }), APIError::offline());
  EXPECT_EQ(errorOf([&] { client.request("GET", "api/silence/"); }), APIError::offline());
  EXPECT_EQ(errorOf([&] { client.request("GET", "api/garbage/"); }), APIError::server(0));

  EXPECT_EQ(log.entries(),
            (std::vector<LogEntry>{
                apiError("GET api/me/ offline: -1004"),
                apiError("GET api/close/ offline: -1005"),
                apiError("GET api/silence/ offline: -1001"),
                apiError("GET api/garbage/ failed: Received HTTP/0.9 when not allowed"),
            }));
  // Each faulty request did reach the server, with its token.
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Device abc");
}

// The client never retries: a request that may change something on the service is not sent
// again when the connection it went out on dies without a reply.
TEST(APIClientTest, NeverSendsARequestTwice) {
  ServiceServer server;
  server.on("GET", "/api/me/", ServiceServer::Reply::json(200, "{}"));
  server.on("POST", "/api/close/",
            ServiceServer::Reply::failure(ServiceServer::Fault::closeWithoutReply));
  APIClient client = clientOf(server.origin());
  platform::ScopedLogCapture log;
  client.request("GET", "api/me/");  // leaves a kept-alive connection behind
  // The POST goes out on the kept-alive connection left by the GET. When that connection closes
  // without a reply, the client reports offline and does not send the POST again on a new
  // connection, so exactly one POST is recorded.
  EXPECT_EQ(errorOf([&] { client.request("POST", "api/close/", toBytes("{}")); }),
            APIError::offline());
  auto requests = server.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.method == "POST"; }),
            1);
}

TEST(APIClientTest, OverLongRepliesAreServerZero) {
  ServiceServer server;
  const std::size_t limit = platform::HTTPRequest::jsonReplyLimit;
  // Replies queued with once are used in order, one per request.
  server.once("GET", "/api/me/", ServiceServer::Reply::json(200, std::string(limit, ' ')));
  server.once("GET", "/api/me/", ServiceServer::Reply::json(200, std::string(limit + 1, ' ')));
  server.once("GET", "/api/me/", ServiceServer::Reply::failure(ServiceServer::Fault::endlessBody));
  APIClient client = clientOf(server.origin());
  platform::ScopedLogCapture log;
  // A body of exactly jsonReplyLimit bytes comes back whole. One byte more, or a body that never
  // ends, fails as server(0), including through me().
  EXPECT_EQ(client.request("GET", "api/me/").data.size(), limit);
  EXPECT_EQ(errorOf([&] { client.request("GET", "api/me/"); }), APIError::server(0));
  EXPECT_EQ(errorOf([&] { client.me(); }), APIError::server(0));
}

TEST(APIClientTest, GenericFetchDecodesOnlyTwoHundred) {
  ServiceServer server;
  APIClient client = clientOf(server.origin());
  using List = std::vector<WorkspaceInfo>;
  // Queues one reply for the next fetch and returns the error that get throws.
  auto fetch = [&](int status, std::string body) {
    server.once("GET", "/api/workspaces/", ServiceServer::Reply::json(status, std::move(body)));
    return errorOf([&] { client.get<List>("api/workspaces/"); });
  };
  // get decodes only a 200. A wrong shape or invalid JSON is server(200). Any other status is
  // server(status), even when its detail would map to workspaceFull or suspended through error();
  // only 401 still becomes disconnected.
  EXPECT_EQ(fetch(200, R"({"not":"a list"})"), APIError::server(200));
  EXPECT_EQ(fetch(200, "not json"), APIError::server(200));
  EXPECT_EQ(fetch(204, ""), APIError::server(204));
  EXPECT_EQ(fetch(507, R"({"detail":"workspace_storage_full"})"), APIError::server(507));
  EXPECT_EQ(fetch(403, R"({"detail":"account_suspended"})"), APIError::server(403));
  EXPECT_EQ(fetch(401, ""), APIError::disconnected());
  // Nested deeply enough to overflow the stack of the key conversion: malformed, not a crash.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  EXPECT_EQ(fetch(200, R"([{"id":"w1","name":"Mine","personal":true,"default_visibility":"team",
                           "role":"owner","extra":)" +
                           deep + "}]"),
            APIError::server(200));
  EXPECT_EQ(fetch(403, R"({"detail":"account_suspended","x":)" + deep + "}"),
            APIError::server(403));

  // An unknown key ("extra") is ignored, and snake_case default_visibility fills the matching
  // field.
  server.once("GET", "/api/workspaces/",
              ServiceServer::Reply::json(
                  200, R"([{"id":"w1","name":"Mine","personal":true,"default_visibility":"team",
                           "role":"owner","extra":1}])"));
  List list = client.get<List>("api/workspaces/");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (WorkspaceInfo{"w1", "Mine", true, "team", "owner"}));
  EXPECT_EQ(server.requests().back().header("Authorization"), "Device abc");

  // With no token, get fails as disconnected without sending anything.
  APIClient signedOut = clientOf(server.origin(), std::nullopt);
  auto before = server.requests().size();
  EXPECT_EQ(errorOf([&] { signedOut.get<List>("api/workspaces/"); }), APIError::disconnected());
  EXPECT_EQ(server.requests().size(), before);
}

}  // namespace
}  // namespace orvex
