/*
 * Starts a program with posix_spawn, with pipes on its standard input and, optionally, its
 * standard output, and lets a test write, read with deadlines, signal and reap it. The constructor
 * keeps the parent's pipe ends in input_ and output_, which the write and read methods use. wait()
 * alone reaps the child and caches its status and usage; kill() and the destructor check that
 * status, so a reaped pid is never signalled.
 */
#include "testing/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

extern char** environ;

namespace orvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwErrno(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Clamps to zero once the deadline has passed, because a negative timeout would make poll wait
// forever.
int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Options options)
    : ownGroup_(options.ownProcessGroup) {
  // out starts as -1 so that without pipeOutput childOut tests false and no dup2 is added for
  // standard output. O_CLOEXEC keeps the parent's ends out of the child; the dup2 copies on 0 and
  // 1 do not carry the flag.
  int in[2], out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) throwErrno(errno, "pipe");
  if (options.pipeOutput && ::pipe2(out, O_CLOEXEC) != 0) throwErrno(errno, "pipe");
  platform::UniqueFd childIn(in[0]), childOut(out[1]);
  input_.reset(in[1]);
  output_.reset(out[0]);

  // Later assignments overwrite earlier ones, so options.environment wins over inherited values;
  // entries without '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [key, value] : options.environment) env[key] = value;
  std::vector<std::string> envStrings;
  for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn takes non-const char pointers, so the arguments are copied into strings it may
  // point into.
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, childIn.get(), 0);
  if (childOut) posix_spawn_file_actions_adddup2(&actions, childOut.get(), 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The test runner may ignore SIGPIPE; the child starts with default dispositions.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (ownGroup_) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  // args[0] is used as the path as given; posix_spawn does not search PATH.
  int error = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) throwErrno(error, "posix_spawn");
}

ChildProcess::~ChildProcess() {
  input_.reset();
  if (!status_) {
    kill(SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool ChildProcess::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void ChildProcess::closeInput() { input_.reset(); }

std::optional<Bytes> ChildProcess::readSome(std::chrono::milliseconds timeout) {
  pollfd p{output_.get(), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // A timeout and a poll failure both give an empty buffer; without a piped output the descriptor
  // is -1, which poll ignores, so this times out.
  if (ready <= 0) return Bytes{};
  Bytes chunk(65536);
  ssize_t n;
  do {
    n = ::read(output_.get(), chunk.data(), chunk.size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  chunk.resize(static_cast<std::size_t>(n));
  return chunk;
}

Bytes ChildProcess::readExactly(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  Bytes result;
  std::uint8_t chunk[65536];
  while (result.size() < count) {
    pollfd p{output_.get(), POLLIN, 0};
    if (::poll(&p, 1, remainingMs(deadline)) <= 0) break;
    // Never asks for more than is still missing, so bytes past count stay in the pipe.
    std::size_t want = std::min(sizeof chunk, count - result.size());
    ssize_t n = ::read(output_.get(), chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.insert(result.end(), chunk, chunk + n);
  }
  return result;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    rusage used{};
    // WNOHANG makes wait4 return 0 while the child runs; the loop checks every 5 ms, so a zero
    // timeout checks once.
    pid_t r = ::wait4(pid_, &status, WNOHANG, &used);
    if (r == pid_) {
      status_ = status;
      usage_ = used;
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::kill(int signal) {
  if (status_) return;
  if (ownGroup_) {
    ::kill(-pid_, signal);
  } else {
    ::kill(pid_, signal);
  }
}

}  // namespace orvex::testing
