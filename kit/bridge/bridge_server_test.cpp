#include "kit/bridge/bridge_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/unique_fd.hpp"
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
