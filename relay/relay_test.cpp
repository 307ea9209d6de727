// The relay program run for real: a child process with pipes on its standard input and output
// (the browser's side) against a real BridgeServer on a unix socket (the application's side).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "kit/bridge/bridge_server.hpp"
#include "kit/bridge/native_message.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/waiter.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UniqueFd;
using testing::ChildProcess;
using testing::TempDir;
using testing::Waiter;

constexpr std::string_view running = R"({"type":"app","running":true})";
constexpr std::string_view notRunning = R"({"type":"app","running":false})";

// One relay program with the browser's end of its pipes.
class Browser {
 public:
  // `environment` is added to the relay's (MALLOC_ARENA_MAX, say).
  explicit Browser(const fs::path& dataHome, std::map<std::string, std::string> environment = {})
      : relay_({ORVEX_CHROME_BRIDGE_PATH},
               {.environment = withDataHome(std::move(environment), dataHome)}) {}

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
  static std::map<std::string, std::string> withDataHome(
      std::map<std::string, std::string> environment, const fs::path& dataHome) {
    environment["XDG_DATA_HOME"] = dataHome.string();
    return environment;
  }

  ChildProcess relay_;
  Bytes pending_;
  std::vector<std::string> queue_;
};

// The application's end played by hand, for tests where it misbehaves: a listening socket at
// the relay's path whose connections the test accepts and reads, or does not read, itself.
class RawApplication {
 public:
  explicit RawApplication(const fs::path& path) {
    fs::create_directories(path.parent_path());
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto address = BridgeServer::socketAddress(path.string());
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
  }

  // The next connection, or an empty descriptor when none comes in time.
  UniqueFd accept(std::chrono::milliseconds timeout = 10s) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return UniqueFd();
    return UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd listener_;
};

// One line from `fd` without its 0x0A, or what came before the deadline or the end.
std::string readLine(int fd, std::chrono::milliseconds timeout = 10s) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return line;
    char c;
    if (::read(fd, &c, 1) != 1 || c == '\n') return line;
    line += c;
  }
}

// Writes 64 KiB frames to the relay until its input pipe stays full for half a second: the
// relay is then waiting in a write to an application that does not read.
void fillUntilStuck(ChildProcess& relay) {
  int input = relay.inputFd();
  ASSERT_EQ(::fcntl(input, F_SETFL, ::fcntl(input, F_GETFL) | O_NONBLOCK), 0);
  const Bytes frame = NativeMessage::frame(Bytes(64 * 1024, 'f'));
  for (int frames = 0; frames < 1000; ++frames) {
    std::size_t written = 0;
    while (written < frame.size()) {
      ssize_t n = ::write(input, frame.data() + written, frame.size() - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      ASSERT_EQ(errno, EAGAIN);
      pollfd p{input, POLLOUT, 0};
      if (::poll(&p, 1, 500) == 0) return;
    }
  }
  FAIL() << "the relay kept reading";
}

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

TEST_F(RelayTest, PassesLinesOnHoweverTheApplicationCutsThem) {
  RawApplication app(socketPath());
  Browser browser(dir.path());
  UniqueFd connection = app.accept();
  ASSERT_TRUE(connection);
  ASSERT_EQ(browser.next(), running);
  auto write = [&](std::string_view bytes) {
    ASSERT_TRUE(BridgeServer::write(asBytes(bytes), connection.get()));
  };
  // Each piece is sent once the lines before it have come, so the relay reads them apart.
  write("a\nbb");
  EXPECT_EQ(browser.next(), "a");
  write("b\ncc\n\n\nd");
  EXPECT_EQ(browser.next(), "bbb");
  EXPECT_EQ(browser.next(), "cc");
  const std::string longLine(300000, 'l');
  write(longLine + "\ne\n");
  EXPECT_EQ(browser.next(), "d" + longLine);
  EXPECT_EQ(browser.next(), "e");
  write("\n\nf\n");
  EXPECT_EQ(browser.next(), "f");
  EXPECT_EQ(browser.next(200ms), std::nullopt);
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

  // More than the stalled browser's pipe holds (the relay makes it 256 KiB): its relay now waits
  // in a write to standard output, and the rest of these messages wait in the socket's buffers.
  const std::string chunk(64 * 1024, 'f');
  for (int i = 0; i < 8; ++i) app->send(toBytes(chunk));
  for (int i = 0; i < 8; ++i) ASSERT_EQ(healthy.next()->size(), chunk.size());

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

TEST_F(RelayTest, EndOfInputEndsTheRelayWhileTheApplicationDoesNotRead) {
  RawApplication app(socketPath());
  Browser browser(dir.path());
  UniqueFd connection = app.accept();
  ASSERT_TRUE(connection);
  ASSERT_EQ(browser.next(), running);
  fillUntilStuck(browser.process());
  const auto ended = std::chrono::steady_clock::now();
  browser.process().closeInput();
  auto status = browser.process().wait(5s);
  const auto took = std::chrono::steady_clock::now() - ended;
  ASSERT_TRUE(status.has_value()) << "the relay outlived its input";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_LT(took, 1s);
}

// Real timings: the write bound (5 s), then the pause before reconnecting (1 s).
TEST_F(RelayTest, DropsAnApplicationThatStopsReadingAndReconnects) {
  RawApplication app(socketPath());
  Browser browser(dir.path());
  UniqueFd stuck = app.accept();
  ASSERT_TRUE(stuck);
  ASSERT_EQ(browser.next(), running);
  // Far more than the socket and the pipe hold: the last of it goes in only once the relay has
  // given the application up and reads its input again, dropping what has no taker.
  const auto start = std::chrono::steady_clock::now();
  const Bytes frame = NativeMessage::frame(Bytes(64 * 1024, 's'));
  for (int i = 0; i < 64; ++i) browser.sendRaw(frame);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 5s) << "given up before the bound";
  EXPECT_LT(waited, 7s) << "given up long after the bound";
  EXPECT_EQ(browser.next(), notRunning);

  UniqueFd second = app.accept();
  ASSERT_TRUE(second) << "no reconnection";
  EXPECT_EQ(browser.next(), running);
  browser.send(R"({"n":"later"})");
  // Frames still in the input pipe when the relay reconnected are carried whole to the new
  // connection; a slow machine may leave some there.
  std::string line = readLine(second.get());
  for (int carried = 0; carried < 64 && line == std::string(64 * 1024, 's'); ++carried) {
    line = readLine(second.get());
  }
  EXPECT_EQ(line, R"({"n":"later"})");
}

// Peak memory is measured on the relay program itself.
TEST_F(RelayTest, HoldsALargeFrameOnceInMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own bookkeeping hides the relay's memory use";
#endif
  RawApplication app(socketPath());
  Browser browser(dir.path());
  UniqueFd connection = app.accept();
  ASSERT_TRUE(connection);
  ASSERT_EQ(browser.next(), running);

  constexpr std::size_t size = 256u << 20;
  auto byteAt = [](std::size_t i) { return static_cast<std::uint8_t>('a' + i % 23); };
  std::size_t received = 0;
  bool intact = true;
  std::thread application([&] {
    std::vector<std::uint8_t> chunk(1 << 20);
    while (received < size + 1) {
      pollfd p{connection.get(), POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return;
      ssize_t n = ::read(connection.get(), chunk.data(), chunk.size());
      if (n <= 0) return;
      for (ssize_t k = 0; k < n; ++k, ++received) {
        std::uint8_t expected = received < size ? byteAt(received) : 0x0A;
        if (chunk[static_cast<std::size_t>(k)] != expected) intact = false;
      }
    }
  });
  auto header = NativeMessage::header(static_cast<std::uint32_t>(size));
  browser.sendRaw(Bytes(header.begin(), header.end()));
  Bytes piece(1 << 20);
  for (std::size_t at = 0; at < size; at += piece.size()) {
    for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = byteAt(at + k);
    browser.sendRaw(piece);
  }
  application.join();
  EXPECT_EQ(received, size + 1);
  EXPECT_TRUE(intact);

  browser.process().closeInput();
  ASSERT_TRUE(browser.process().wait(10s).has_value());
  const auto& usage = browser.process().usage();
  ASSERT_TRUE(usage.has_value());
  const double peak = static_cast<double>(usage->ru_maxrss) * 1024;  // reported in KiB
  EXPECT_LT(peak, 1.2 * size) << "peak " << peak / (1 << 20) << " MiB";
}

// The header's length is the peer's claim: memory follows the bytes that really came. With one
// malloc arena for all of the relay's threads, its address space grows with what it allocates,
// not by the 64 MiB that the C library reserves whenever it gives a thread an arena of its own.
TEST_F(RelayTest, AFrameTakesMemoryAsItsBytesComeNotAsItsHeaderClaims) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves far more address space than is measured here";
#endif
  RawApplication app(socketPath());
  Browser browser(dir.path(), {{"MALLOC_ARENA_MAX", "1"}});
  UniqueFd connection = app.accept();
  ASSERT_TRUE(connection);
  ASSERT_EQ(browser.next(), running);
  const fs::path statm = fs::path("/proc") / std::to_string(browser.process().pid()) / "statm";
  auto addressSpace = [&] {
    std::size_t pages = 0;
    std::ifstream(statm) >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  };
  const std::size_t before = addressSpace();
  ASSERT_GT(before, 0u);

  auto header = NativeMessage::header(0xFFFFFFFFu);  // 4 GiB announced
  browser.sendRaw(Bytes(header.begin(), header.end()));
  browser.sendRaw(Bytes(1 << 20, 'x'));  // returns once the relay has read nearly all of it
  const std::size_t grown = addressSpace() - before;
  // The 1 MiB that came, held once, plus the room of a doubling buffer.
  EXPECT_LT(grown, std::size_t{16} << 20) << "grew by " << (grown >> 20) << " MiB";
}

TEST_F(RelayTest, DropsAFrameTooLargeForItsMemoryAndGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves far more address space than any limit set here";
#endif
  RawApplication app(socketPath());
  Browser browser(dir.path());
  UniqueFd connection = app.accept();
  ASSERT_TRUE(connection);
  ASSERT_EQ(browser.next(), running);
  // Address space for little more than the relay uses now: a 128 MiB frame cannot fit.
  std::size_t pages = 0;
  std::ifstream(fs::path("/proc") / std::to_string(browser.process().pid()) / "statm") >> pages;
  ASSERT_GT(pages, 0u);
  const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (32u << 20);
  const rlimit limit{room, room};
  ASSERT_EQ(::prlimit(browser.process().pid(), RLIMIT_AS, &limit, nullptr), 0);

  constexpr std::size_t size = 128u << 20;
  auto header = NativeMessage::header(static_cast<std::uint32_t>(size));
  browser.sendRaw(Bytes(header.begin(), header.end()));
  const Bytes piece(1 << 20, 'x');
  for (std::size_t at = 0; at < size; at += piece.size()) browser.sendRaw(piece);
  browser.send(R"({"n":"after"})");
  EXPECT_EQ(readLine(connection.get(), 30s), R"({"n":"after"})");
  EXPECT_EQ(browser.next(1s), std::nullopt) << "no notice: the connection was kept";
}

}  // namespace
}  // namespace orvex
