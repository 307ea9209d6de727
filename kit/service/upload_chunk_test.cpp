/*
 * Exercises APIClient::uploadChunk against a local ServiceServer that records every request it
 * receives, along with the static offset parser. Each test builds a client with clientOf, scripts
 * the reply with once or addSlot, and calls uploadChunk. It then checks both the ChunkReply and
 * the headers and body the server saw. Failure cases capture the log to check that exactly one
 * error line is written and that it quotes no part of the URL. Every transport or size failure is
 * expected as status 0, with no offset and no detail.
 */
#include <gtest/gtest.h>

#include "kit/service/api_client.hpp"
#include "kit/service/memory_token_store.hpp"
#include "platform/log.hpp"
#include "testing/service_server.hpp"

namespace orvex {
namespace {

using testing::ServiceServer;
using Reply = ServiceServer::Reply;

// The client's own origin is the same server, so any Authorization header sent with a chunk would
// show up in the recorded requests.
APIClient clientOf(const std::string& origin) {
  // A stored token that must never reach an upload URL.
  return APIClient(*platform::URL::parse(origin), std::make_shared<MemoryTokenStore>("secret"));
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(UploadOffsetTest, AcceptsOnlyASignAndDigitsWithin64Bits) {
  // Leading zeros and a single sign are accepted. White space, exponents, hex, other scripts'
  // digits, and values one past either int64 bound are not.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"0", 0},
      {"1048576", 1048576},
      {"+12", 12},
      {"-5", -5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"12 ", std::nullopt},
      {" 12", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"١٢", std::nullopt},  // digits of another script
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(APIClient::uploadOffset(text), expected) << "\"" << text << "\"";
  }
}

TEST(UploadChunkTest, HeadAsksForTheOffsetWithoutServiceHeaders) {
  ServiceServer server;
  Reply reply = Reply::json(200, "");
  // The lower-case name checks that the reply header is found regardless of case.
  reply.headers.emplace_back("upload-offset", "1048576");  // names match without case
  server.once("HEAD", "/u/1", reply);
  auto result =
      clientOf(server.origin())
          .uploadChunk("HEAD", server.origin() + "/u/1?sig=a", std::nullopt, std::nullopt);
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.offset, 1048576);
  EXPECT_EQ(result.detail, std::nullopt);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  // The query must arrive unchanged in the request target.
  EXPECT_EQ(sent.target, "/u/1?sig=a");
  EXPECT_EQ(sent.header("User-Agent"), APIClient::userAgent());
  // A HEAD carries no offset, no body type and no service headers, so the stored token is absent.
  for (const char* absent : {"Upload-Offset", "Content-Type", "Authorization", "Tus-Resumable"}) {
    EXPECT_EQ(sent.headerCount(absent), 0u) << absent;
  }
  EXPECT_NE(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.body, "");
}

TEST(UploadChunkTest, PatchSendsTheOffsetAndExactlyTheBytes) {
  ServiceServer server;
  // addSlot answers the PATCH itself and reports offset 4, that is the start 0 plus the four bytes
  // sent.
  std::string url = server.addSlot("s");
  auto result =
      clientOf(server.origin()).uploadChunk("PATCH", url, 0, bytesOf(std::string("a\0b\xff", 4)));
  EXPECT_EQ(result.status, 204);
  EXPECT_EQ(result.offset, 4);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.header("Upload-Offset"), "0");
  EXPECT_EQ(sent.header("Content-Type"), "application/offset+octet-stream");
  EXPECT_EQ(sent.headerCount("Authorization"), 0u);
  EXPECT_EQ(sent.body, std::string("a\0b\xff", 4));
}

TEST(UploadChunkTest, ReportsStatusOffsetAndDetailWithoutJudging) {
  struct Case {
    std::string name;
    Reply reply;
    std::int64_t status;
    std::optional<std::int64_t> offset;
    std::optional<std::string> detail;
  };
  auto with = [](Reply reply, std::string offset) {
    reply.headers.emplace_back("Upload-Offset", std::move(offset));
    return reply;
  };
  Reply redirect = Reply::json(307, "");
  redirect.headers.emplace_back("Location", "/elsewhere");
  // A 409 keeps both its offset 300 and its detail. A lone "+" gives no offset, and a numeric
  // detail gives no detail.
  const std::vector<Case> cases = {
      {"mismatch", with(Reply::json(409, R"({"detail":"offset_mismatch"})"), "300"), 409, 300,
       "offset_mismatch"},
      {"empty 204", Reply::json(204, ""), 204, std::nullopt, std::nullopt},
      {"bad header", with(Reply::json(200, ""), "+"), 200, std::nullopt, std::nullopt},
      {"detail not text", Reply::json(500, R"({"detail":5})"), 500, std::nullopt, std::nullopt},
      {"redirect is returned, not followed", redirect, 307, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case means requests() counts only that case's single request.
    ServiceServer server;
    server.once("PATCH", "/u", c.reply);
    auto result =
        clientOf(server.origin()).uploadChunk("PATCH", server.origin() + "/u", 5, bytesOf("x"));
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.offset, c.offset);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(UploadChunkTest, FailuresAreStatusZeroAndLogNoURL) {
  ServiceServer server;
  // Only the first case reaches this server, which then closes without replying.
  server.once("PATCH", "/u", Reply::failure(ServiceServer::Fault::closeWithoutReply));
  // Each URL has a marker that the log must not contain. The last three are refused before any
  // connection is made.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"connection closed", server.origin() + "/u?sig=secret1"},
      {"connection refused", ServiceServer::closedPortOrigin() + "/u?sig=secret2"},
      {"file URL", "file:///etc/passwd"},
      {"relative URL", "u/1?sig=secret3"},
      {"other scheme", "ftp://127.0.0.1/u?sig=secret4"},
  };
  APIClient client = clientOf(server.origin());
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    // Created inside the loop, so entries() holds only this call's lines.
    platform::ScopedLogCapture log;
    auto result = client.uploadChunk("PATCH", url, 0, bytesOf("data"));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.offset, std::nullopt);
    EXPECT_EQ(result.detail, std::nullopt);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, platform::LogLevel::error);
    EXPECT_EQ(entries[0].category, "api");
    EXPECT_TRUE(entries[0].message.starts_with("PATCH upload chunk failed: "))
        << entries[0].message;
    EXPECT_EQ(entries[0].message.find("secret"), std::string::npos) << entries[0].message;
    EXPECT_EQ(entries[0].message.find("passwd"), std::string::npos) << entries[0].message;
  }
  // Only the first URL reached the server; the refused ones were never sent.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UploadChunkTest, OverLongRepliesAreStatusZero) {
  ServiceServer server;
  const std::string slot = server.origin() + "/u";
  const std::size_t limit = platform::HTTPRequest::chunkReplyLimit;
  APIClient client = clientOf(server.origin());
  platform::ScopedLogCapture log;
  // A body of exactly chunkReplyLimit bytes is still read, so the 409 comes through; one byte more
  // gives status 0.
  server.once("PATCH", "/u", Reply::json(409, std::string(limit, ' ')));
  EXPECT_EQ(client.uploadChunk("PATCH", slot, 0, bytesOf("data")).status, 409);
  server.once("PATCH", "/u", Reply::json(409, std::string(limit + 1, ' ')));
  EXPECT_EQ(client.uploadChunk("PATCH", slot, 0, bytesOf("data")).status, 0);
  // Headers or a body that never end are cut off in the same way and also give status 0.
  server.once("HEAD", "/u", Reply::failure(ServiceServer::Fault::endlessHeaders));
  EXPECT_EQ(client.uploadChunk("HEAD", slot, std::nullopt, std::nullopt).status, 0);
  server.once("PATCH", "/u", Reply::failure(ServiceServer::Fault::endlessBody));
  EXPECT_EQ(client.uploadChunk("PATCH", slot, 0, bytesOf("data")).status, 0);
}

}  // namespace
}  // namespace orvex
