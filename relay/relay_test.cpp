// The relay program run for real: a child process with pipes on its standard input and output
// (the browser's side) against a real BridgeServer on a unix socket (the application's side).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "kit/bridge/bridge_server.hpp"
#include "kit/bridge/native_message.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/waiter.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::TempDir;
using testing::Waiter;

constexpr std::string_view running = R"({"type":"app","running":true})";
constexpr std::string_view notRunning = R"({"type":"app","running":false})";

// One relay program with the browser's end of its pipes.
class Browser {
 public:
  explicit Browser(const fs::path& dataHome)
      : relay_({ORVEX_CHROME_BRIDGE_PATH},
               {.environment = {{"XDG_DATA_HOME", dataHome.string()}}}) {}

  void send(std::string_view message) {
    ASSERT_TRUE(relay_.write(NativeMessage::frame(asBytes(message))));
  }
  void sendRaw(const Bytes& bytes) { ASSERT_TRUE(relay_.write(bytes)); }

  // The next native message from the relay, or absent when none comes within the timeout.
  std::optional<std::string> next(std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto messages = NativeMessage::take(pending_);
      for (auto& m : messages) queue_.emplace_back(asText(m));
      if (!queue_.empty()) {
        std::string first = queue_.front();
        queue_.erase(queue_.begin());
        return first;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto chunk = relay_.readSome(left);
      if (!chunk) return std::nullopt;
      pending_.insert(pending_.end(), chunk->begin(), chunk->end());
    }
  }

  ChildProcess& process() { return relay_; }

 private:
  ChildProcess relay_;
  Bytes pending_;
  std::vector<std::string> queue_;
};

class RelayTest : public ::testing::Test {
 protected:
  fs::path socketPath() const { return dir / "dev.orvex.mac" / "chrome.sock"; }

  void startApp() {
    app = std::make_unique<BridgeServer>(socketPath().string());
    app->onMessage = [this](const Bytes& line) { received.push(std::string(asText(line))); };
    app->onClients = [this](std::size_t n) { clients.push(n); };
    app->start();
  }

  TempDir dir;
  Waiter<std::string> received;
  Waiter<std::size_t> clients;
  std::unique_ptr<BridgeServer> app;
};

TEST_F(RelayTest, RelaysBothWaysWhenTheApplicationListens) {
  startApp();
  Browser browser(dir.path());
  EXPECT_EQ(browser.next(), running) << "the first message is the running notice";
  ASSERT_TRUE(clients.waitForCount(1));

  // Several frames in one write, one frame split over writes, and an empty frame (a lone 0x0A
  // on the socket, which the application skips).
  Bytes batch;
  for (std::string_view m : {R"({"n":1})", "", R"({"n":2})"}) {
    Bytes f = NativeMessage::frame(asBytes(m));
    batch.insert(batch.end(), f.begin(), f.end());
  }
  Bytes split = NativeMessage::frame(asBytes(R"({"n":3,"pad":"0123456789"})"));
  batch.insert(batch.end(), split.begin(), split.begin() + 6);
  browser.sendRaw(batch);
  ASSERT_TRUE(received.waitForCount(2));
  browser.sendRaw(Bytes(split.begin() + 6, split.end()));
  ASSERT_TRUE(received.waitForCount(3));
  EXPECT_EQ(received.values(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})",
                                                         R"({"n":3,"pad":"0123456789"})"}));

  // Application to browser: lines become messages; empty lines vanish; 0x0D stays.
  app->send(toBytes("first\n\nsecond\r"));
  EXPECT_EQ(browser.next(), "first");
  EXPECT_EQ(browser.next(), "second\r");
  Bytes big(200000, 'b');
  app->send(big);
  EXPECT_EQ(browser.next(), std::string(200000, 'b'));
}

TEST_F(RelayTest, ExitsWithStatusZeroWhenInputEnds) {
  startApp();
  Browser browser(dir.path());
  ASSERT_EQ(browser.next(), running);
  ASSERT_TRUE(clients.waitForCount(1));
  browser.sendRaw({3, 0, 0});  // an unfinished frame is simply left behind
  browser.process().closeInput();
  auto status = browser.process().wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(clients.waitForCount(2)) << "the application sees the connection end";
}

// Real reconnect timings: the first attempt fails, the next comes 2 seconds later.
TEST_F(RelayTest, ReportsNotRunningOnceThenRunningWhenTheApplicationStartsLate) {
  Browser browser(dir.path());
  EXPECT_EQ(browser.next(), notRunning);
  browser.send(R"({"type":"log","dropped":true})");  // no application: dropped for good
  startApp();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(browser.next(4s), running) << "no second not-running notice in between";
  EXPECT_LE(std::chrono::steady_clock::now() - start, 3500ms)
      << "the next attempt, 2 s after the first";
  browser.send(R"({"n":"after"})");
  ASSERT_TRUE(received.waitForCount(1));
  EXPECT_EQ(received.values(), std::vector<std::string>{R"({"n":"after"})"});
}

// Real timings: 1 second after a loss, then every 2 seconds.
TEST_F(RelayTest, ReplaysTheLatestHelloToARestartedApplication) {
  startApp();
  Browser browser(dir.path());
  ASSERT_EQ(browser.next(), running);
  const std::string first = R"({"type":"hello","v":1})";
  const std::string notHello = R"({"type": "hello","v":"blank after the colon"})";
  browser.send(first);
  browser.send(notHello);
  ASSERT_TRUE(received.waitForCount(2));

  app->stop();
  app.reset();
  EXPECT_EQ(browser.next(), notRunning);
  // While the application is away: a nested marker counts as a hello and replaces the first;
  // the other messages are dropped.
  const std::string latest = R"({"payload":{"type":"hello"},"v":2})";
  browser.send(R"({"type":"log"})");
  browser.send(latest);
  browser.send(notHello);

  received.clear();
  startApp();
  EXPECT_EQ(browser.next(4s), running) << "one not-running notice per lost connection";
  ASSERT_TRUE(received.waitForCount(1));
  browser.send(R"({"n":"live"})");
  ASSERT_TRUE(received.waitForCount(2));
  EXPECT_EQ(received.values(), (std::vector<std::string>{latest, R"({"n":"live"})"}));
}

// A browser that stops reading while the application floods it must not wedge the relay's
// other direction, nor keep the application from serving its other relays.
TEST_F(RelayTest, AStalledBrowserDoesNotWedgeTheRelayOrOtherClients) {
  startApp();
  Browser stalled(dir.path());
  ASSERT_EQ(stalled.next(), running);
  Browser healthy(dir.path());
  ASSERT_EQ(healthy.next(), running);
  ASSERT_TRUE(clients.waitForCount(2));

  // Fill the stalled browser's pipe: its relay now waits in a write to standard output, and
  // the rest of these messages wait in the socket's buffers.
  const std::string chunk(64 * 1024, 'f');
  for (int i = 0; i < 3; ++i) app->send(toBytes(chunk));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(healthy.next()->size(), chunk.size());

  // The stalled relay still passes its browser's messages on.
  stalled.send(R"({"from":"stalled"})");
  ASSERT_TRUE(received.waitForCount(1, 10s));
  EXPECT_EQ(received.values().front(), R"({"from":"stalled"})");

  // Far more than the buffers hold: the application's writes to the stalled relay now wait.
  constexpr int floods = 64;
  for (int i = 0; i < floods; ++i) app->send(toBytes(chunk));

  // The healthy relay gets every message; the stalled one is dropped after the write bound.
  for (int i = 0; i < floods; ++i) {
    auto message = healthy.next(15s);
    ASSERT_TRUE(message.has_value()) << "message " << i;
    ASSERT_EQ(message->size(), chunk.size());
  }
  EXPECT_TRUE(clients.waitUntil(
      [](const std::vector<std::size_t>& v) { return !v.empty() && v.back() == 1; }, 15s));
}

}  // namespace
}  // namespace orvex
