#include "platform/url_session.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "testing/service_server.hpp"
#include "testing/thrown.hpp"

namespace orvex::platform {
namespace {

using testing::ServiceServer;

constexpr int kTooLong = -1103;

HTTPRequest get(const std::string& url, std::size_t limit = HTTPRequest::jsonReplyLimit) {
  HTTPRequest request;
  request.url = url;
  request.maxReplyBytes = limit;
  return request;
}

TEST(URLSessionTest, RefusesRepliesLongerThanTheRequestTakes) {
  ServiceServer server;
  const std::string url = server.origin() + "/api/reply/";
  URLSession session;
  struct Case {
    std::string name;
    ServiceServer::Reply reply;
    std::size_t limit;
    std::optional<int> failure;  // the TransportError code, none when the reply is taken
  };
  ServiceServer::Reply manyHeaders = ServiceServer::Reply::json(200, "{}");
  for (int i = 0; i < 700; ++i)
    manyHeaders.headers.emplace_back("X-" + std::to_string(i), std::string(100, 'h'));
  const std::vector<Case> cases = {
      {"body at the limit", ServiceServer::Reply::json(200, std::string(1000, ' ')), 1000,
       std::nullopt},
      {"body one past the limit", ServiceServer::Reply::json(200, std::string(1001, ' ')), 1000,
       kTooLong},
      {"error body past the limit", ServiceServer::Reply::json(500, std::string(1001, ' ')), 1000,
       kTooLong},
      {"endless body", ServiceServer::Reply::failure(ServiceServer::Fault::endlessBody),
       HTTPRequest::jsonReplyLimit, kTooLong},
      {"endless header fields", ServiceServer::Reply::failure(ServiceServer::Fault::endlessHeaders),
       HTTPRequest::jsonReplyLimit, kTooLong},
      {"header fields past the limit", manyHeaders, HTTPRequest::jsonReplyLimit, kTooLong},
  };
  for (const auto& c : cases) {
    server.once("GET", "/api/reply/", c.reply);
    auto error = testing::thrown<TransportError>([&] { session.send(get(url, c.limit)); });
    EXPECT_EQ(error ? std::optional(error->code()) : std::nullopt, c.failure) << c.name;
    // The session goes on serving requests after a refused reply.
    server.once("GET", "/api/reply/", ServiceServer::Reply::json(200, "{}"));
    EXPECT_EQ(session.send(get(url)).status, 200) << c.name;
  }
}

// Bytes of address space the process holds now.
[[maybe_unused]] std::size_t addressSpace() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(URLSessionTest, RunningOutOfMemoryFailsTheRequestOnly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the cap allows";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ServiceServer server;
  server.on("GET", "/api/reply/", ServiceServer::Reply::failure(ServiceServer::Fault::endlessBody));
  // In a child capped at 256 MiB more address space than it holds, a request that would take
  // any length of reply runs out of memory while receiving: it fails as a transport error and
  // the child lives on to exit normally.
  EXPECT_EXIT(
      {
        rlimit cap{};
        cap.rlim_cur = cap.rlim_max = addressSpace() + (std::size_t{256} << 20);
        if (::setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(2);
        URLSession session;
        try {
          session.send(get(server.origin() + "/api/reply/", SIZE_MAX));
        } catch (const TransportError& error) {
          bool whileReceiving =
              std::string_view(error.what()) == "out of memory while receiving the reply";
          std::_Exit(error.code() == -1 && whileReceiving ? 0 : 3);
        }
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace orvex::platform
