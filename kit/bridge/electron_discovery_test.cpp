#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "kit/bridge/electron_capture.hpp"
#include "platform/unique_fd.hpp"

namespace orvex {
namespace {

using Target = ElectronCapture::Target;
using nlohmann::json;

// A loopback HTTP server whose /json/list answer the test sets.
class ListServer {
 public:
  ListServer() {
    server_.Get("/json/list", [this](const httplib::Request&, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      response.status = status_;
      response.set_content(body_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ListServer() {
    server_.stop();
    thread_.join();
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::mutex mutex_;
  int status_ = 200;
  std::string body_ = "[]";
  int port_ = 0;
  std::thread thread_;
};

json entry(const char* id, const char* type, std::optional<const char*> ws) {
  json e = {{"id", id}, {"type", type}, {"url", std::string("https://x.test/") + id}};
  if (ws) e["webSocketDebuggerUrl"] = *ws;
  return e;
}

TEST(ElectronDiscovery, KeepsAttachablePagesAndRejectsBadReplies) {
  ListServer server;
  const json page = entry("p1", "page", "ws://127.0.0.1:1/devtools/page/p1");
  json withExtras = entry("w1", "webview", "ws://127.0.0.1:1/devtools/page/w1");
  withExtras["title"] = "ignored";
  withExtras["faviconUrl"] = 3;
  json nullAddress = entry("p3", "page", std::nullopt);
  nullAddress["webSocketDebuggerUrl"] = nullptr;
  json numericId = page;
  numericId["id"] = 7;
  json numericAddress = page;
  numericAddress["webSocketDebuggerUrl"] = 7;
  json noUrl = entry("p2", "page", "ws://127.0.0.1:1/devtools/page/p2");
  noUrl.erase("url");

  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::vector<std::string>> ids;  // absent: the result must be absent
  };
  const Case cases[] = {
      {"empty list", 200, "[]", std::vector<std::string>{}},
      {"kept in reply order", 200,
       json::array({page, entry("sw", "service_worker", "ws://127.0.0.1:1/x"),
                    entry("noaddr", "page", std::nullopt), withExtras, nullAddress,
                    entry("cap", "Page", "ws://127.0.0.1:1/devtools/page/cap")})
           .dump(),
       std::vector<std::string>{"p1", "w1"}},
      {"second entry lacks url", 200, json::array({page, noUrl}).dump(), std::nullopt},
      {"numeric id", 200, json::array({numericId}).dump(), std::nullopt},
      {"numeric address", 200, json::array({numericAddress}).dump(), std::nullopt},
      {"entry not an object", 200, json::array({page, "page"}).dump(), std::nullopt},
      {"object instead of array", 200, page.dump(), std::nullopt},
      {"not JSON", 200, "<html>", std::nullopt},
      {"nested too deeply", 200,
       "[" + page.dump().substr(0, page.dump().size() - 1) + R"(,"title":)" +
           std::string(100'000, '[') + std::string(100'000, ']') + "}]",
       std::nullopt},
      {"status 500 with a valid list", 500, json::array({page}).dump(), std::nullopt},
      {"status 204", 204, "", std::nullopt},
  };
  for (const auto& c : cases) {
    server.answer(c.status, c.body);
    auto result = ElectronCapture::targets(server.port());
    ASSERT_EQ(result.has_value(), c.ids.has_value()) << c.name;
    if (!result) continue;
    std::vector<std::string> ids;
    for (const auto& target : *result) ids.push_back(target.id);
    EXPECT_EQ(ids, *c.ids) << c.name;
  }

  server.answer(200, json::array({page, withExtras}).dump());
  auto result = ElectronCapture::targets(server.port());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at(0), (Target{"p1", "page", "https://x.test/p1",
                                   std::string("ws://127.0.0.1:1/devtools/page/p1")}));
  EXPECT_EQ(result->at(1).type, "webview");
}

// A port on which a socket listens but nobody ever answers, or (once closed) nothing listens.
platform::UniqueFd silentListener(int& port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(fd.get(), 8), 0);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

TEST(ElectronDiscovery, GivesNothingWithoutAnAnswer) {
  int port = 0;
  {
    auto silent = silentListener(port);
    // Accepted by the kernel, never answered: the 2-second time-out ends the request.
    EXPECT_FALSE(ElectronCapture::targets(port));
  }
  EXPECT_FALSE(ElectronCapture::targets(port)) << "nothing listens any more";
  for (std::int64_t bad : {0, -1, 65536}) EXPECT_FALSE(ElectronCapture::targets(bad)) << bad;
}

platform::UniqueFd tcpSocket(int family, int type = SOCK_STREAM) {
  return platform::UniqueFd(::socket(family, type | SOCK_CLOEXEC, 0));
}

int boundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

platform::UniqueFd listenIPv4(int port) {
  auto fd = tcpSocket(AF_INET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 4) != 0) {
    return {};
  }
  return fd;
}

TEST(ElectronDiscovery, ListsTheListeningPortsOfAProcess) {
  // A connected pair and a UDP socket first: they come before the listeners in descriptor
  // order and must not be listed.
  auto helper = listenIPv4(0);
  ASSERT_TRUE(helper);
  const int helperPort = boundPort(helper.get());
  auto client = tcpSocket(AF_INET);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<std::uint16_t>(helperPort));
  ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  platform::UniqueFd accepted(::accept4(helper.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  helper.reset();  // only the connected pair stays on that port
  auto udp = tcpSocket(AF_INET, SOCK_DGRAM);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(udp.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

  EXPECT_EQ(ElectronCapture::listeningPorts(::getpid()), std::vector<std::int64_t>{});

  auto first = listenIPv4(0);
  ASSERT_TRUE(first);
  const int port = boundPort(first.get());
  // The same port over IPv6, where the machine has it: it must be listed once.
  auto v6 = tcpSocket(AF_INET6);
  bool haveV6 = false;
  if (v6) {
    int only = 1;
    ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    haveV6 = ::bind(v6.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(v6.get(), 4) == 0;
  }
  auto second = listenIPv4(0);
  ASSERT_TRUE(second);
  const int secondPort = boundPort(second.get());

  EXPECT_EQ(ElectronCapture::listeningPorts(::getpid()),
            (std::vector<std::int64_t>{port, secondPort}))
      << (haveV6 ? "with" : "without") << " an IPv6 listener";
}

TEST(ElectronDiscovery, ListsNothingForAProcessThatDoesNotExist) {
  for (std::int32_t pid : {0, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(ElectronCapture::listeningPorts(pid), std::vector<std::int64_t>{}) << pid;
  }
}

}  // namespace
}  // namespace orvex
