// Relays the same traffic through orvex-chrome-bridge and through `socat STDIO UNIX-CONNECT:` in
// one run, in both directions, with 1 KiB and 1 MiB messages, and prints throughput and ratios.
//
//   build/bench/relay_compare [seconds-per-run] [relay-program]
//
// Each case runs both programs three times, alternating, and keeps the best throughput of each
// and the least CPU time (user and system) that each program spent per MB moved, which a busy
// machine disturbs less than throughput. Another relay program (an earlier build, say) can be
// given in place of the one built beside this benchmark.
//
// Browser to application: framed messages go into the program's standard input and are counted
// as they arrive on the application's socket. Application to browser: lines go into the socket
// and are counted on the program's standard output. socat copies bytes without framing; both
// are timed on the same payload bytes.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/bridge/bridge_server.hpp"
#include "kit/bridge/native_message.hpp"
#include "platform/unique_fd.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace orvex;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

enum class Direction { toApplication, toBrowser };

struct Tool {
  std::string program;
  bool frames;  // adds or removes the native-message framing (socat passes bytes through)
};

struct Run {
  double seconds;     // to move every message, or negative on error
  double cpuSeconds;  // the program's user and system time over its whole life
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads and discards exactly `count` bytes; false if the stream ends first.
bool drain(int fd, std::size_t count) {
  std::vector<std::uint8_t> buffer(1 << 20);
  while (count > 0) {
    ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Moves `count` messages of `size` bytes through `tool`.
Run runOnce(const Tool& tool, Direction direction, std::size_t size, std::size_t count) {
  const Run failed{-1, 0};
  testing::TempDir dir;
  fs::path socketPath = dir / "dev.orvex.mac" / "chrome.sock";
  fs::create_directories(socketPath.parent_path());
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = BridgeServer::socketAddress(socketPath);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listener.get(), 8) != 0) {
    return failed;
  }
  std::vector<std::string> argv;
  if (tool.frames) {
    argv = {tool.program};
  } else {
    argv = {"/usr/bin/socat", "STDIO", "UNIX-CONNECT:" + socketPath.string()};
  }
  testing::ChildProcess child(argv, {.environment = {{"XDG_DATA_HOME", dir.path().string()}}});
  platform::UniqueFd app(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!app) return failed;

  const std::size_t notice = tool.frames ? 4 + 29 : 0;  // the relay's running notice
  if (notice > 0 && !drain(child.outputFd(), notice)) return failed;

  // One message as the sender writes it, and its size as the receiver sees it.
  std::vector<std::uint8_t> message;
  std::size_t received;
  std::vector<std::uint8_t> payload(size, 'x');
  if (direction == Direction::toApplication) {
    message = NativeMessage::frame(payload);
    received = tool.frames ? size + 1 : size + 4;
  } else {
    message = payload;
    message.push_back('\n');
    received = tool.frames ? size + 4 : size + 1;
  }
  // Batch small messages into larger writes, as a busy peer would.
  std::vector<std::uint8_t> batch;
  std::size_t perBatch = std::max<std::size_t>(1, 65536 / message.size());
  for (std::size_t i = 0; i < perBatch; ++i)
    batch.insert(batch.end(), message.begin(), message.end());

  int sendFd = direction == Direction::toApplication ? child.inputFd() : app.get();
  int receiveFd = direction == Direction::toApplication ? app.get() : child.outputFd();
  auto start = Clock::now();
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < count; sent += perBatch) {
      std::size_t n = std::min(perBatch, count - sent);
      if (!writeAll(sendFd, batch.data(), n * message.size())) return;
    }
  });
  bool ok = drain(receiveFd, received * count);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  child.closeInput();
  // The relay ends at once; socat half a second after its input ends.
  if (!ok || !child.wait(std::chrono::seconds(10)) || !child.usage()) return failed;
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds, cpu(child.usage()->ru_utime) + cpu(child.usage()->ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
  double budget = argc > 1 ? std::atof(argv[1]) : 0.5;
  const Tool relay{argc > 2 ? argv[2] : ORVEX_CHROME_BRIDGE_PATH, true};
  const Tool socat{"socat", false};
  struct Case {
    const char* label;
    Direction direction;
    std::size_t size;
  };
  const Case cases[] = {
      {"browser->app 1 KiB", Direction::toApplication, 1024},
      {"browser->app 1 MiB", Direction::toApplication, 1 << 20},
      {"app->browser 1 KiB", Direction::toBrowser, 1024},
      {"app->browser 1 MiB", Direction::toBrowser, 1 << 20},
  };
  std::printf("%-22s %11s %11s %6s %15s %15s\n", "case", "relay MB/s", "socat MB/s", "ratio",
              "relay CPU ms/GB", "socat CPU ms/GB");
  for (const auto& c : cases) {
    const Tool* tools[2] = {&relay, &socat};
    double best[2] = {0, 0};
    double leastCpu[2] = {1e300, 1e300};
    // Sized to roughly `budget` seconds by each program's first run.
    std::size_t count[2];
    count[0] = count[1] = std::max<std::size_t>(16, static_cast<std::size_t>(64e6 / c.size));
    for (int round = 0; round < 3; ++round) {
      for (int t = 0; t < 2; ++t) {
        Run run = runOnce(*tools[t], c.direction, c.size, count[t]);
        if (run.seconds <= 0) {
          std::fprintf(stderr, "%s failed on %s\n", tools[t]->program.c_str(), c.label);
          return 1;
        }
        const double megabytes = static_cast<double>(count[t] * c.size) / 1e6;
        best[t] = std::max(best[t], megabytes / run.seconds);
        leastCpu[t] = std::min(leastCpu[t], run.cpuSeconds / megabytes * 1e6);
        if (round == 0) {
          count[t] =
              std::max<std::size_t>(16, static_cast<std::size_t>(count[t] * budget / run.seconds));
        }
      }
    }
    std::printf("%-22s %11.0f %11.0f %6.2f %15.0f %15.0f\n", c.label, best[0], best[1],
                best[0] / best[1], leastCpu[0], leastCpu[1]);
  }
  return 0;
}
