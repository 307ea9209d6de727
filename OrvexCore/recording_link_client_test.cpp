/*
 * Tests RecordingLinkClient against a local ServiceServer that answers scripted replies and
 * records each request, so each case checks both what the client returns or throws and what went
 * over the wire. The tests cover reading tokens from link URLs and the JSON calls with their URLs,
 * headers and bodies. They also cover how refusals become Failure values, the chunked upload with
 * its offsets and failures, and refused targets and files. The last test uploads to a separate
 * resumable-upload server and compares the stored bytes by SHA-256.
 */
#include "OrvexCore/recording_link_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "OrvexCore/json_decoding.hpp"
#include "testing/random_bytes.hpp"
#include "testing/service_server.hpp"
#include "testing/sha256.hpp"
#include "testing/temp_dir.hpp"
#include "testing/thrown.hpp"
#include "testing/tus_peer.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using Failure = RecordingLinkClient::Failure;
using Reply = testing::ServiceServer::Reply;
using testing::ServiceServer;

// Eight characters from the token alphabet, inside tokenPattern's 6 to 40 range; the tests also
// expect it to appear unchanged in request paths, so paths are written with it as is.
constexpr char kToken[] = "Ab_3-x9Z";
// Uses snake_case keys as the service sends them; message, site_verified and redaction are left
// out to check that optional fields come back empty.
const std::string kInfo =
    R"({"title":"Send us a bug","workspace":"Acme","max_duration_ms":300000,"max_bytes":1000})";

// Dereferences the parse result, so every text passed in must be a URL the parser accepts.
platform::URL url(const std::string& text) { return *platform::URL::parse(text); }

RecordingLinkClient clientOf(const std::string& origin) {
  // The service host "orvex.test" is the name that the storage_full message starts with in
  // RefusalsBecomeFailures.
  return RecordingLinkClient(url(origin), kToken, "mac/1.2",
                             std::make_shared<platform::URLSession>(), "orvex.test");
}

template <class F>
std::optional<Failure> failureOf(F&& call) {
  return testing::thrown<Failure>(call);
}

fs::path fileWith(const testing::TempDir& dir, const std::string& bytes) {
  // Always uses the same name in the directory, so each call rewrites one file; the empty file is
  // therefore made only after the last upload of the 10-byte one.
  fs::path file = dir / "upload.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

TEST(RecordingLinkClientTest, TokenOfALinkURL) {
  // Trailing "/", host, port, scheme, query and fragment don't matter, and length is probed at 5,
  // 6, 40 and 41. Escapes are decoded in both components before comparison, and case is kept, so
  // an escape that yields an upper-case letter in "record" fails. An encoded "/" does not split,
  // so "record%2F..." is a single component.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://orvex.test/record/Ab_3-x9Z", "Ab_3-x9Z"},
      {"https://orvex.test/record/Ab_3-x9Z/", "Ab_3-x9Z"},
      {"http://other.host:81/record/Ab_3-x9Z?q=1#f", "Ab_3-x9Z"},
      {"orvex://x/record/abcdef", "abcdef"},
      {"https://orvex.test/record/" + std::string(40, 'a'), std::string(40, 'a')},
      {"https://orvex.test/record/abcde", std::nullopt},
      {"https://orvex.test/record/" + std::string(41, 'a'), std::nullopt},
      {"https://orvex.test/record/abc.def", std::nullopt},
      {"https://orvex.test/record/abc%20def", std::nullopt},
      {"https://orvex.test/record/Ab%5F3-x9Z", "Ab_3-x9Z"},
      {"https://orvex.test/record/Ab_3-x9%2E", std::nullopt},
      {"https://orvex.test/re%63ord/abcd_12-", "abcd_12-"},
      {"https://orvex.test/%72ecord/Ab_3-x9Z/", "Ab_3-x9Z"},
      {"https://orvex.test/%52ecord/Ab_3-x9Z", std::nullopt},
      {"https://orvex.test/record%2FAb_3-x9Z", std::nullopt},
      {"https://orvex.test/Record/Ab_3-x9Z", std::nullopt},
      {"https://orvex.test/en/record/Ab_3-x9Z", std::nullopt},
      {"https://orvex.test/record/Ab_3-x9Z/more", std::nullopt},
      {"https://orvex.test/record", std::nullopt},
      {"https://orvex.test/", std::nullopt},
  };
  for (const auto& [link, token] : cases) {
    EXPECT_EQ(RecordingLinkClient::token(url(link)), token) << link;
  }
}

TEST(RecordingLinkClientTest, InfoRequestsOneURLAndDecodesTheLink) {
  ServiceServer server;
  server.on("GET", std::string("/api/record/") + kToken + "/", Reply::json(200, kInfo));
  const RecordingLinkClient::Info expected{"Send us a bug", std::nullopt, "Acme", 300000, 1000,
                                           std::nullopt,    std::nullopt};
  EXPECT_EQ(clientOf(server.origin()).info(), expected);
  EXPECT_EQ(clientOf(server.origin() + "/").info(), expected);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.target, std::string("/api/record/") + kToken + "/");
    EXPECT_EQ(request.method, "GET");
  }

  // Sets every field, including snake_case "site_verified", plus an unknown key "x" that must be
  // ignored.
  server.once("GET", std::string("/api/record/") + kToken + "/",
              Reply::json(200, R"({"title":"t","message":"hi","workspace":"w",)"
                               R"("max_duration_ms":1,"max_bytes":2,"site_verified":true,)"
                               R"("redaction":{"fields":["pw"],"headers":["Cookie"]},"x":1})"));
  EXPECT_EQ(
      clientOf(server.origin()).info(),
      (RecordingLinkClient::Info{"t", "hi", "w", 1, 2, true, RedactionRules{{"pw"}, {"Cookie"}}}));
  // The first body lacks max_bytes and the second has a redaction holding only fields; both must
  // throw DecodingError instead of returning a partial record.
  for (const std::string& body :
       {std::string(R"({"title":"t","workspace":"w","max_duration_ms":1})"),
        std::string(R"({"title":"t","workspace":"w","max_duration_ms":1,"max_bytes":2,)"
                    R"("redaction":{"fields":[]}})")}) {
    server.once("GET", std::string("/api/record/") + kToken + "/", Reply::json(200, body));
    EXPECT_TRUE(testing::thrown<DecodingError>([&] { clientOf(server.origin()).info(); })) << body;
  }

  // An origin with a path of its own keeps it.
  server.on("GET", std::string("/base/api/record/") + kToken + "/", Reply::json(200, kInfo));
  EXPECT_EQ(clientOf(server.origin() + "/base").info(), expected);
}

TEST(RecordingLinkClientTest, HeaderOrderAndBodies) {
  ServiceServer server;
  const std::string base = std::string("/api/record/") + kToken + "/";
  // A 201 counts as success, and the nested "chunk_bytes" keys are renamed like the top-level
  // ones.
  server.on("POST", base + "submit/",
            Reply::json(201, R"({"id":"s1","upload":{"url":"https://up.test/u/1",)"
                             R"("chunk_bytes":4},"uploads":{"screen":{"url":"https://up.test/u/2",)"
                             R"("chunk_bytes":8}},"finish":"f-1"})"));
  server.on("POST", base + "finish/", Reply::json(200, "{}"));
  RecordingLinkClient client = clientOf(server.origin());
  // These names differ only in case from the client's own fields: the caller's Accept is replaced,
  // its app name replaces X-Orvex-App, and each field is sent once.
  client.headers = {{"accept", "text/html"}, {"x-orvex-app", "web/9"}, {"X-Extra", "1"}};
  RecordingLinkClient::Started started = client.submit({{"title", "Bug"}, {"n", 1}});
  EXPECT_EQ(started,
            (RecordingLinkClient::Started{"s1",
                                          {url("https://up.test/u/1"), 4},
                                          std::map<std::string, RecordingLinkClient::Upload>{
                                              {"screen", {url("https://up.test/u/2"), 8}}},
                                          "f-1"}));
  client.finish(started.finish);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Keys come out sorted ("n" before "title") because the JSON library's default object is ordered
  // by key, not by insertion.
  EXPECT_EQ(requests[0].body, R"({"n":1,"title":"Bug"})");
  EXPECT_EQ(requests[1].body, R"({"finish":"f-1"})");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.headerCount("Accept"), 1u);
    EXPECT_EQ(request.header("X-Orvex-App"), "web/9");
    EXPECT_EQ(request.headerCount("X-Orvex-App"), 1u);
    EXPECT_EQ(request.header("X-Extra"), "1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
  }

  // Without a caller header the app is sent; GET carries no Content-Type.
  server.on("GET", base, Reply::json(200, kInfo));
  clientOf(server.origin()).info();
  EXPECT_EQ(server.requests().back().header("X-Orvex-App"), "mac/1.2");
  EXPECT_EQ(server.requests().back().header("Content-Type"), std::nullopt);

  // A body that cannot be serialised sends nothing.
  std::size_t sent = server.requests().size();
  EXPECT_TRUE(testing::thrown<nlohmann::json::exception>([&] {
    // A lone 0xFF byte is not valid UTF-8, so dump throws before any request is made.
    client.submit({{"title", std::string("\xff")}});
  }));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST(RecordingLinkClientTest, RefusalsBecomeFailures) {
  ServiceServer server;
  const std::string path = std::string("/api/record/") + kToken + "/";
  const Failure workspaceFull(
      "This workspace is out of storage and can\u2019t take new reports. Let the people who "
      "shared this link know.",
      "workspace_storage_full");
  EXPECT_EQ(Failure::workspaceFull, workspaceFull);
  EXPECT_EQ(Failure::workspaceFull.errorDescription(), workspaceFull.message());
  EXPECT_EQ(std::string(Failure::workspaceFullCode), "workspace_storage_full");
  // Each case traces through failure(). A non-string detail gives the generic text but keeps a
  // string code, and a non-string code is dropped. A 507 is the full workspace whatever its body
  // says, and workspace_storage_full as detail wins at any status and drops the code. storage_full
  // at another status names orvex.test, and a 302 lies outside 200-299 and so is refused.
  const std::vector<std::pair<Reply, Failure>> cases = {
      {Reply::json(404, R"({"detail":"Link expired","code":"expired"})"),
       Failure("Link expired", "expired")},
      {Reply::json(404, ""), Failure("Orvex answered 404.")},
      {Reply::json(400, R"({"detail":5,"code":"bad"})"), Failure("Orvex answered 400.", "bad")},
      {Reply::json(403, R"({"detail":"Closed","code":7})"), Failure("Closed")},
      {Reply::json(507, R"({"detail":"storage_full"})"), workspaceFull},
      {Reply::json(507, "<html>"), workspaceFull},
      {Reply::json(413, R"({"detail":"workspace_storage_full","code":"x"})"), workspaceFull},
      {Reply::json(503, R"({"detail":"storage_full","code":"x"})"),
       Failure("orvex.test is out of space right now. Try again later.", "storage_full")},
      {Reply::json(302, R"({})"), Failure("Orvex answered 302.")},
  };
  for (const auto& [reply, failure] : cases) {
    server.once("GET", path, reply);
    EXPECT_EQ(failureOf([&] { clientOf(server.origin()).info(); }), failure) << reply.status;
  }

  // A 2xx finish must hold JSON.
  server.once("POST", path + "finish/", Reply::json(200, ""));
  EXPECT_TRUE(testing::thrown<DecodingError>([&] { clientOf(server.origin()).finish("f"); }));
  server.once("POST", path + "finish/", Reply::json(200, "{}"));
  EXPECT_NO_THROW(clientOf(server.origin()).finish("f"));

  // Transport errors pass through unchanged.
  EXPECT_TRUE(testing::thrown<platform::TransportError>(
      [&] { clientOf(ServiceServer::closedPortOrigin()).info(); }));
}

// A slot that answers each chunk with `status` and no "Upload-Offset" unless `offsets` names one,
// recording the offset and size of every chunk.
struct ScriptedSlot {
  ServiceServer& server;
  std::string path = "/slot";
  // Lists each request to this slot's path as its Upload-Offset header, or "-" when it has none,
  // paired with its body size, in the server's request order.
  std::vector<std::pair<std::string, std::size_t>> chunks() const {
    std::vector<std::pair<std::string, std::size_t>> out;
    for (const auto& request : server.requests()) {
      if (request.path == path) {
        out.emplace_back(request.header("Upload-Offset").value_or("-"), request.body.size());
      }
    }
    return out;
  }
};

// Keeps the offset as text so that malformed values such as "4x" can be sent.
Reply withOffset(int status, std::string offset, std::string body = "") {
  Reply reply = Reply::json(status, std::move(body));
  reply.headers.emplace_back("Upload-Offset", std::move(offset));
  return reply;
}

TEST(RecordingLinkClientTest, UploadsInChunksFollowingTheService) {
  testing::TempDir dir;
  const fs::path file = fileWith(dir, "0123456789");
  ServiceServer server;
  ScriptedSlot slot{server};
  // A chunk size of 4 splits the 10-byte file into 4, 4 and 2 bytes.
  const RecordingLinkClient::Upload target{url(server.origin() + slot.path), 4};
  RecordingLinkClient client = clientOf(server.origin());
  // Set to check that the caller's headers for JSON requests never reach an upload.
  client.headers = {{"Authorization", "secret"}};
  std::vector<std::int64_t> progress;
  auto record = [&](std::int64_t held) { progress.push_back(held); };

  server.on("PATCH", slot.path, Reply::json(204, ""));
  client.upload(file, target, record);
  using Chunks = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(slot.chunks(), (Chunks{{"0", 4}, {"4", 4}, {"8", 2}}));
  EXPECT_EQ(progress, (std::vector<std::int64_t>{4, 8, 10}));
  std::string sent;
  for (const auto& request : server.requests()) {
    sent += request.body;
    EXPECT_EQ(request.header("Content-Type"), "application/offset+octet-stream");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.header("X-Orvex-App"), std::nullopt);
    // Nothing of the JSON requests: the transport's own "*/*" at most.
    EXPECT_NE(request.header("Accept"), "application/json");
  }
  EXPECT_EQ(sent, "0123456789");

  // A 409 sends the upload back to the offset it names.
  ServiceServer second;
  ScriptedSlot back{second};
  second.once("PATCH", back.path, Reply::json(204, ""));
  second.once("PATCH", back.path, Reply::json(204, ""));
  // Trace: the chunks at 0 and 4 succeed, the chunk at 8 gets 409 naming 2, so the client goes
  // back and sends bytes 2 to 6 and then 6 to 10; progress shows the step back to 2.
  second.once("PATCH", back.path, withOffset(409, "2"));
  second.on("PATCH", back.path, Reply::json(204, ""));
  progress.clear();
  clientOf(second.origin()).upload(file, {url(second.origin() + back.path), 4}, record);
  EXPECT_EQ(back.chunks(), (Chunks{{"0", 4}, {"4", 4}, {"8", 2}, {"2", 4}, {"6", 4}}));
  EXPECT_EQ(progress, (std::vector<std::int64_t>{4, 8, 2, 6, 10}));

  // An offset at the size ends the upload at once.
  ServiceServer third;
  // Naming the full size on the first chunk ends the upload after one request, with progress
  // reporting 10.
  third.on("PATCH", "/slot", withOffset(200, "10"));
  progress.clear();
  clientOf(third.origin()).upload(file, {url(third.origin() + "/slot"), 4}, record);
  EXPECT_EQ(progress, (std::vector<std::int64_t>{10}));
  EXPECT_EQ(third.requests().size(), 1u);

  // An empty file sends nothing.
  ServiceServer fourth;
  progress.clear();
  clientOf(fourth.origin()).upload(fileWith(dir, ""), {url(fourth.origin() + "/slot"), 4}, record);
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(fourth.requests().empty());
}

TEST(RecordingLinkClientTest, UploadFailuresAndTheLoopAlwaysEnds) {
  testing::TempDir dir;
  const fs::path file = fileWith(dir, "0123456789");
  const Failure stopped{std::string(RecordingLinkClient::uploadStopped)};
  struct Case {
    std::string name;
    std::vector<Reply> replies;  // the last one stands
    std::int64_t chunkBytes;
    Failure failure;
    std::size_t requests;
  };
  // Each case names a failure and a request count, where 0 means the chunk size was refused before
  // any request. "4x" and "-1" leave no usable offset, so the 409 ends as stopped. 1000000000000
  // and 11 lie past the 10-byte file, and a 409 naming 4 while already at 4 leaves the offset in
  // place.
  const std::vector<Case> cases = {
      {"500", {Reply::json(500, R"({"detail":"x"})")}, 4, stopped, 1},
      {"409 without offset", {Reply::json(204, ""), Reply::json(409, "")}, 4, stopped, 2},
      {"409 with an invalid offset", {withOffset(409, "4x")}, 4, stopped, 1},
      {"409 with a negative offset", {withOffset(409, "-1")}, 4, stopped, 1},
      {"429 with detail",
       {Reply::json(429, R"({"detail":"Slow down"})")},
       4,
       Failure("Slow down"),
       1},
      {"507", {Reply::json(507, "")}, 4, Failure::workspaceFull, 1},
      {"offset kept in place", {withOffset(204, "0")}, 4, stopped, 1},
      {"2xx with an offset past the file", {withOffset(200, "1000000000000")}, 4, stopped, 1},
      {"409 with an offset past the file",
       {Reply::json(204, ""), withOffset(409, "11")},
       4,
       stopped,
       2},
      {"409 naming the same offset", {Reply::json(204, ""), withOffset(409, "4")}, 4, stopped, 2},
      {"chunk size 0", {Reply::json(204, "")}, 0, stopped, 0},
      {"negative chunk size", {Reply::json(204, "")}, -4, stopped, 0},
  };
  for (const auto& c : cases) {
    ServiceServer server;
    // Each reply but the last serves one request; the last one answers every request after that.
    for (std::size_t i = 0; i + 1 < c.replies.size(); ++i) server.once("PATCH", "/s", c.replies[i]);
    server.on("PATCH", "/s", c.replies.back());
    std::vector<std::int64_t> progress;
    auto failure = failureOf([&] {
      clientOf(server.origin())
          .upload(file, {url(server.origin() + "/s"), c.chunkBytes},
                  [&](std::int64_t held) { progress.push_back(held); });
    });
    EXPECT_EQ(failure, c.failure) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // The service is never reported to hold more than the file.
    for (std::int64_t held : progress) EXPECT_LE(held, 10) << c.name;
  }

  // A service that keeps sending the offset back is followed only so many times.
  ServiceServer server;
  // Accepts each chunk at offset 0 and answers the chunk at 4 with 409 naming 0, so each round
  // trip is one advance and one setback. The 17th setback exceeds maxSetbacks 16, which gives 2 *
  // 17 = 34 requests.
  server.on("PATCH", "/s", [](const ServiceServer::Request& request) {
    return request.header("Upload-Offset") == "0" ? Reply::json(204, "") : withOffset(409, "0");
  });
  EXPECT_EQ(failureOf([&] {
              clientOf(server.origin()).upload(file, {url(server.origin() + "/s"), 4}, nullptr);
            }),
            stopped);
  EXPECT_EQ(server.requests().size(),
            static_cast<std::size_t>(2 * (RecordingLinkClient::maxSetbacks + 1)));
}

TEST(RecordingLinkClientTest, RefusedTargetsAndFilesSendNothing) {
  testing::TempDir dir;
  const fs::path file = fileWith(dir, "0123456789");
  ServiceServer server;
  // Another scheme, no scheme, an empty host, and a user with an empty host; each must be refused
  // before the file is opened.
  for (const std::string& target :
       {std::string("file:///etc/passwd"), std::string("slot/1"), std::string("http:///slot"),
        std::string("ftp://127.0.0.1/slot"), std::string("http://user@/slot")}) {
    auto error = testing::thrown<platform::TransportError>([&] {
      clientOf(server.origin()).upload(file, {url(target), 4}, nullptr);
    });
    ASSERT_TRUE(error) << target;
    EXPECT_EQ(error->code(), -1002) << target;
  }
  const RecordingLinkClient::Upload slot{url(server.origin() + "/s"), 4};
  fs::create_symlink(file, dir / "link.bin");
  const std::pair<fs::path, int> refused[] = {
      {dir / "missing.bin", ENOENT}, {dir / "link.bin", ELOOP}, {dir.path(), EINVAL}};
  for (const auto& [bad, why] : refused) {
    auto error = testing::thrown<fs::filesystem_error>(
        [&] { clientOf(server.origin()).upload(bad, slot, nullptr); });
    ASSERT_TRUE(error) << bad;
    EXPECT_EQ(error->code().value(), why) << bad;
  }
  // None of the refused targets or files may reach the server.
  EXPECT_TRUE(server.requests().empty());
}

TEST(RecordingLinkClientTest, UploadsToAPublicResumableUploadServer) {
  ORVEX_NEEDS_TUS_PEER();
  testing::TempDir dir;
  const fs::path store = dir / "store";
  fs::create_directories(store);
  auto [peer, port] = testing::startTusPeer(0, store);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // 20 MiB in 3 MiB chunks makes six full chunks and a 2 MiB seventh, which is why progress holds
  // seven entries.
  constexpr std::int64_t kSize = 20 << 20;
  const std::string content = testing::randomBytes(kSize, 23);
  const fs::path file = fileWith(dir, content);

  // Creating the upload is the service's part; here the test does it the server's way.
  const std::string location = testing::createTusUpload(origin, kSize);
  ASSERT_TRUE(location.starts_with(origin + "/files/")) << location;

  RecordingLinkClient client(url(origin), kToken, "mac/1.2",
                             std::make_shared<platform::URLSession>(), "orvex.test");
  std::vector<std::int64_t> progress;
  client.upload(file, {url(location), 3 << 20},
                [&](std::int64_t held) { progress.push_back(held); });
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.size(), 7u);
  EXPECT_EQ(progress.back(), kSize);
  // The test reads the stored upload from the store directory under the last path component of its
  // location.
  std::ifstream in(store / location.substr(location.rfind('/') + 1), std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept.size(), content.size());
  EXPECT_EQ(testing::sha256Hex(kept), testing::sha256Hex(content));
}

}  // namespace
}  // namespace orvex
