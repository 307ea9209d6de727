#include "kit/bridge/bridge_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/unique_fd.hpp"
#include "testing/memory_cap.hpp"
#include "testing/temp_dir.hpp"
#include "testing/waiter.hpp"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::UniqueFd;
using testing::TempDir;
using testing::Waiter;

// A relay's side of the socket, reading with a deadline.
class Client {
 public:
  explicit Client(const std::string& path) {
    auto fd = BridgeServer::connect(path);
    EXPECT_TRUE(fd.has_value()) << "cannot connect to " << path;
    if (fd) fd_.reset(*fd);
  }
  int fd() const { return fd_.get(); }
  void send(std::string_view text) { ASSERT_TRUE(BridgeServer::write(asBytes(text), fd_.get())); }
  void close() { fd_.reset(); }

  // Reads until `count` bytes have come, or the peer closes, or the deadline passes.
  std::string read(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      ssize_t n = ::read(fd_.get(), chunk, std::min(sizeof chunk, count - got.size()));
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  // True when the server has closed the connection within the deadline.
  bool closedByPeer(std::chrono::milliseconds timeout = 5s) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char c;
    return ::read(fd_.get(), &c, 1) == 0;
  }

 private:
  UniqueFd fd_;
};

class BridgeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server =
        std::make_unique<BridgeServer>((dir / "app" / "dev.orvex.mac" / "chrome.sock").string());
    server->onClients = [this](std::size_t n) { counts.push(n); };
    server->onMessage = [this](const Bytes& line) { messages.push(std::string(asText(line))); };
  }

  TempDir dir;
  Waiter<std::size_t> counts;
  Waiter<std::string> messages;
  std::unique_ptr<BridgeServer> server;
};

TEST_F(BridgeServerTest, StartCreatesPrivateFoldersAndSocket) {
  fs::path path = server->path();
  ASSERT_FALSE(fs::exists(path.parent_path()));
  server->start();
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (fs::path folder : {path.parent_path(), path.parent_path().parent_path()}) {
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  Client client(path);
  EXPECT_TRUE(counts.waitForCount(1));
}

TEST_F(BridgeServerTest, StartReplacesAStaleSocketFile) {
  fs::path path = dir / "stale.sock";
  {
    // A socket file left behind by a run that crashed: nobody listens on it.
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    auto address = BridgeServer::socketAddress(path);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address), 0);
  }
  ASSERT_FALSE(BridgeServer::connect(path).has_value());
  BridgeServer fresh(path);
  fresh.onMessage = [this](const Bytes& line) { messages.push(std::string(asText(line))); };
  fresh.start();
  Client client(path);
  client.send("hello?\n");
  EXPECT_TRUE(messages.waitForCount(1));
}

TEST_F(BridgeServerTest, BroadcastsToEveryClientAndCountsThem) {
  server->start();
  Client a(server->path());
  ASSERT_TRUE(counts.waitForCount(1));
  Client b(server->path());
  ASSERT_TRUE(counts.waitForCount(2));
  EXPECT_EQ(server->clientCount(), 2u);

  server->send(toBytes(R"({"type":"ping"})"));
  EXPECT_EQ(a.read(16), "{\"type\":\"ping\"}\n");
  EXPECT_EQ(b.read(16), "{\"type\":\"ping\"}\n");

  a.close();
  ASSERT_TRUE(counts.waitForCount(3));
  EXPECT_EQ(counts.values(), (std::vector<std::size_t>{1, 2, 1}));
  server->send(toBytes("two\nlines"));
  EXPECT_EQ(b.read(10), "two\nlines\n");
}

TEST_F(BridgeServerTest, SplitsLinesAcrossReadsAndSkipsEmptyOnes) {
  server->start();
  Client client(server->path());
  client.send("first\nsecond\r\n\nhal");
  ASSERT_TRUE(messages.waitForCount(2));
  client.send("f\n");
  ASSERT_TRUE(messages.waitForCount(3));
  EXPECT_EQ(messages.values(), (std::vector<std::string>{"first", "second\r", "half"}));
}

TEST_F(BridgeServerTest, DropsAGoneClientOnce) {
  server->start();
  server->send(toBytes("nobody listens"));  // no clients: nothing happens
  {
    Client client(server->path());
    ASSERT_TRUE(counts.waitForCount(1));
  }
  // The broadcast and the read source race to notice; only one of them drops the client.
  for (int i = 0; i < 20; ++i) server->send(toBytes("after close"));
  ASSERT_TRUE(counts.waitForCount(2));
  EXPECT_EQ(server->clientCount(), 0u);
  EXPECT_EQ(counts.values(), (std::vector<std::size_t>{1, 0}));
}

TEST_F(BridgeServerTest, StopClosesClientsQuietlyAndCanStartAgain) {
  server->start();
  Client a(server->path());
  Client b(server->path());
  ASSERT_TRUE(counts.waitForCount(2));
  server->stop();
  EXPECT_EQ(server->clientCount(), 0u);
  EXPECT_TRUE(a.closedByPeer());
  EXPECT_TRUE(b.closedByPeer());
  EXPECT_FALSE(fs::exists(server->path()));
  EXPECT_EQ(counts.values().size(), 2u);  // stop() reports nothing

  server->start();
  Client c(server->path());
  ASSERT_TRUE(counts.waitForCount(3));
  c.send("back\n");
  ASSERT_TRUE(messages.waitForCount(1));
  EXPECT_EQ(messages.values().back(), "back");
}

TEST_F(BridgeServerTest, RefusesPathsThatDoNotFitTheAddress) {
  std::string longPath = (dir / std::string(120, 'x')).string();
  for (const std::string& path : {std::string(), longPath, std::string("a\0b", 3)}) {
    EXPECT_FALSE(BridgeServer::socketAddress(path).has_value());
    EXPECT_FALSE(BridgeServer::connect(path).has_value());
    BridgeServer bad(path);
    EXPECT_THROW(bad.start(), fs::filesystem_error);
  }
  // A path that fits exactly (107 bytes on Linux) is taken whole.
  std::string fits = (dir / "f").string();
  fits += std::string(107 - fits.size(), 'f');
  BridgeServer exact(fits);
  exact.start();
  EXPECT_TRUE(fs::exists(fits));
  Client client(fits);
  EXPECT_GE(client.fd(), 0);
}

TEST_F(BridgeServerTest, StartFailsWithoutTouchingTheRunningServer) {
  // The socket's folder is a plain file: the folder cannot be made.
  std::ofstream(dir / "file") << "x";
  BridgeServer blocked((dir / "file" / "chrome.sock").string());
  EXPECT_THROW(blocked.start(), fs::filesystem_error);
  server->start();
  EXPECT_THROW(server->start(), std::logic_error);
  Client stillListening(server->path());
  EXPECT_TRUE(counts.waitForCount(1));
}

TEST_F(BridgeServerTest, RefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  server->start();
  // Loosen the modes as a careless admin might; the credential check must still hold.
  for (fs::path p = server->path(); p != dir.path().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::all);
  }
  std::string path = server->path();
  pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(2);
    auto address = BridgeServer::socketAddress(path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0) _exit(3);
    char c;
    _exit(::read(fd, &c, 1) == 0 ? 0 : 4);  // 0: the server closed us
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(server->clientCount(), 0u);
  EXPECT_TRUE(counts.values().empty());
}

// Real timings: the 5 s bound on relays whose sockets take nothing.
TEST_F(BridgeServerTest, RelaysThatStopReadingHoldUpNobody) {
  using Clock = std::chrono::steady_clock;
  Waiter<std::pair<std::size_t, Clock::time_point>> changes;
  server->onClients = [&](std::size_t n) { changes.push({n, Clock::now()}); };
  // The server reports the relays' going to `changes`: it stops before `changes` goes, once the
  // relays below are gone, however the test ends.
  struct StopFirst {
    BridgeServer& server;
    ~StopFirst() { server.stop(); }
  } stopFirst{*server};
  server->start();
  std::vector<std::unique_ptr<Client>> stuck;
  for (int i = 0; i < 10; ++i) stuck.push_back(std::make_unique<Client>(server->path()));
  Client good(server->path());
  ASSERT_TRUE(changes.waitForCount(11));

  // Far more than the stuck relays' sockets hold; the good relay reads it all as it comes.
  constexpr int count = 40;
  const std::string message(64 * 1024, 'm');
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) server->send(toBytes(message));
  const std::string all = good.read(count * (message.size() + 1), 10s);
  const auto delivered = Clock::now();
  ASSERT_EQ(all.size(), count * (message.size() + 1));
  EXPECT_LT(delivered - start, 2s) << "broadcasts waited on the stuck relays";

  // While the stuck relays hold their bytes: lines flow and the count answers at once.
  const auto asked = Clock::now();
  EXPECT_EQ(server->clientCount(), 11u);
  EXPECT_LT(Clock::now() - asked, 1s);
  const auto sent = Clock::now();
  good.send("from the good relay\n");
  ASSERT_TRUE(messages.waitForCount(1, 2s));
  EXPECT_LT(Clock::now() - sent, 1s);
  server->send(toBytes("at once"));
  EXPECT_EQ(good.read(8, 1s), "at once\n");

  // The stuck relays go after the bound, each with onClients told; the good one stays.
  ASSERT_TRUE(changes.waitForCount(21, 15s));
  auto values = changes.values();
  for (std::size_t i = 11; i < values.size(); ++i) {
    EXPECT_EQ(values[i].first, 21 - i);
    EXPECT_GE(values[i].second - start, 5s) << "dropped before the bound";
    EXPECT_LT(values[i].second - delivered, 7s) << "dropped long after the bound";
  }
  EXPECT_EQ(server->clientCount(), 1u);
  server->send(toBytes("still here"));
  EXPECT_EQ(good.read(11), "still here\n");
}

TEST_F(BridgeServerTest, ARelayWhoseWaitingBytesWouldPassTheCapIsDropped) {
  server->start();
  Client idle(server->path());
  ASSERT_TRUE(counts.waitForCount(1));
  // A message larger than the cap is taken by a relay with nothing waiting.
  server->send(Bytes(BridgeServer::clientBufferLimit + 1, 'b'));
  EXPECT_EQ(server->clientCount(), 1u);  // runs on the queue after the broadcast
  // Its socket took a few hundred KiB of it; one more message would pass the cap.
  server->send(Bytes(4 << 20, 'c'));
  EXPECT_EQ(server->clientCount(), 0u);
  EXPECT_EQ(counts.values(), (std::vector<std::size_t>{1, 0}));
}

// Restores the process's descriptor limit when the test ends.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    ok_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

double processCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

TEST_F(BridgeServerTest, OutOfDescriptorsItWaitsWithoutSpinningAndServesOnceSomeFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
#endif
  std::size_t open = static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  if (open > 40) GTEST_SKIP() << open << " descriptors open already";
  server->start();

  // 200 clients connect from a child process; most of them wait in the listener's backlog or
  // in connect itself. The child makes no allocation: it only calls the system.
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = server->path();
  const auto address = BridgeServer::socketAddress(path);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ends with the test process, however that ends, rather than hold its output open.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    char c;
    if (::read(go[0], &c, 1) != 1) _exit(1);
    for (int i = 0; i < 200; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address)) {
        _exit(2);
      }
      if (i == 0 && ::write(ready[1], "r", 1) != 1) _exit(3);
    }
    for (;;) ::pause();
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  ::close(go[0]);
  ::close(ready[1]);
  UniqueFd goWriter(go[1]), readyReader(ready[0]);

  std::vector<UniqueFd> fillers;
  {
    DescriptorLimit limit(64);
    ASSERT_TRUE(limit.ok());
    // Every descriptor the limit allows is taken: the server's accept fails with EMFILE.
    for (;;) {
      UniqueFd fd(::dup(STDERR_FILENO));
      if (!fd) break;
      fillers.push_back(std::move(fd));
    }
    ASSERT_EQ(errno, EMFILE);
    ASSERT_EQ(::write(goWriter.get(), "g", 1), 1);
    pollfd p{readyReader.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no client connected";

    const double before = processCpuSeconds();
    std::this_thread::sleep_for(2s);  // a window of measurement, not a wait for an event
    const double used = processCpuSeconds() - before;
    EXPECT_LT(used, 0.1) << "the server spun on the waiting connections";
    EXPECT_EQ(server->clientCount(), 0u);

    // Descriptors free up: the server takes the waiting clients by itself.
    const std::size_t freed = fillers.size();
    fillers.clear();
    EXPECT_TRUE(counts.waitUntil(
        [&](const std::vector<std::size_t>& v) { return !v.empty() && v.back() >= freed / 2; },
        10s))
        << "freed " << freed;
  }
}

// The address space the process maps now, in bytes.
std::size_t mappedBytes() {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The server runs in a child whose address space is capped, so the unfinished line of a relay
// that never ends it outgrows the memory there is. Only the child's exit status comes back;
// each failed check has a status of its own.
TEST(BridgeServerOutOfMemory, ARelayWhoseLineCannotGrowIsDroppedAndTheOthersGoOn) {
  if (!testing::memoryBudgetsWork()) GTEST_SKIP() << "address-space caps mean nothing here";
  TempDir dir;
  const std::string path = (dir / "chrome.sock").string();
  constexpr std::size_t budget = 512u << 20;
  enum Failure {
    notConnected = 1,
    stoppedReading,   // the server no longer reads the relay but keeps it open
    neverRanOut,      // the line never outgrew the memory: the cap did not hold
    notTold,          // onClients never heard of the drop
    stillCounted,     // clientCount() counts the dropped relay
    bufferKept,       // the dropped relay's buffer is still mapped
    otherNotRead,     // the other relay's line did not arrive
    otherNotWritten,  // a message did not reach the other relay
  };
  auto status = testing::runWithMemoryBudget(budget, [&]() -> int {
    Waiter<std::size_t> counts;
    Waiter<std::string> lines;
    BridgeServer server(path);
    server.onClients = [&](std::size_t n) { counts.push(n); };
    server.onMessage = [&](const Bytes& line) { lines.push(std::string(asText(line))); };
    server.start();
    auto endless = BridgeServer::connect(path);
    auto other = BridgeServer::connect(path);
    if (!endless || !other || !counts.waitForCount(2)) return notConnected;
    UniqueFd endlessFd(*endless), otherFd(*other);
    ::fcntl(*endless, F_SETFL, ::fcntl(*endless, F_GETFL) | O_NONBLOCK);
    const Bytes chunk(1 << 20, 'x');
    // Both relays are accepted, so the server's thread and its allocations exist already.
    const std::size_t before = mappedBytes();

    // One line without end, until the server closes the socket.
    std::size_t sent = 0;
    for (;;) {
      ssize_t n = ::send(*endless, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        if (sent > 4 * budget) return neverRanOut;
        continue;
      }
      if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) break;
      if (n < 0 && errno != EAGAIN && errno != EINTR) return stoppedReading;
      pollfd p{*endless, POLLOUT, 0};
      if (::poll(&p, 1, 10000) == 0) return stoppedReading;
    }
    if (!counts.waitUntil([](const auto& v) { return v.back() == 1; })) return notTold;
    if (server.clientCount() != 1) return stillCounted;
    const std::size_t after = mappedBytes();
    if (after > before + budget / 4) return bufferKept;

    if (!BridgeServer::write(asBytes("still here\n"), *other) || !lines.waitForCount(1) ||
        lines.values() != std::vector<std::string>{"still here"}) {
      return otherNotRead;
    }
    server.send(toBytes("to the other"));
    std::string got;
    while (got.size() < 13) {
      pollfd p{*other, POLLIN, 0};
      char c[16];
      ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::read(*other, c, 13 - got.size()) : 0;
      if (n <= 0) break;
      got.append(c, static_cast<std::size_t>(n));
    }
    return got == "to the other\n" ? 0 : otherNotWritten;
  });
  EXPECT_EQ(status, 0) << "see the Failure codes";
}

TEST(BridgeServerWrite, ReportsFailuresWithoutSignals) {
  EXPECT_TRUE(BridgeServer::write(Bytes{}, -1));  // nothing to write: no call at all
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd mine(pair[0]);
  ::close(pair[1]);
  // SIGPIPE keeps its default action here: a signal would end the test program.
  EXPECT_FALSE(BridgeServer::write(toBytes("x"), mine.get()));
  TempDir dir;
  EXPECT_FALSE(BridgeServer::connect((dir / "nothing.sock").string()).has_value());
}

}  // namespace
}  // namespace orvex
