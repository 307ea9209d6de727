/*
 * Runs a test body in a forked child whose address space is capped with RLIMIT_AS. The parent
 * measures its own mapping, forks, and sets the limit only in the child. It then polls for the
 * child's exit under a one-minute deadline. memoryBudgetsWork is decided at compile time from
 * sanitizer macros.
 */
#include "testing/memory_cap.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

namespace orvex::testing {
namespace {

// The address space the process maps now, in bytes (the first field of /proc/self/statm).
std::size_t mappedBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  // The first field of statm is the total mapped size in pages; if the file cannot be read, pages
  // stays 0.
  statm >> pages;
  return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace

bool memoryBudgetsWork() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

std::optional<int> runWithMemoryBudget(std::size_t budget, const std::function<int()>& body) {
  // Computed before the fork, since the child starts with the same mapping; 200 MiB mapped plus a
  // 64 MiB budget gives a 264 MiB cap.
  const rlim_t limit = static_cast<rlim_t>(mappedBytes() + budget);
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const rlimit cap{limit, limit};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(254);
    // 254 reports a failed setrlimit and 253 a thrown exception, so a body should return values
    // below 253 to keep them apart. _exit skips exit handlers and does not flush the stdio buffers
    // copied from the parent.
    int result = 255;
    try {
      result = body();
    } catch (...) {
      result = 253;
    }
    ::_exit(result);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  for (;;) {
    // WNOHANG polling every 10 ms lets the deadline be checked. EINTR is retried, and any other
    // error or a passed deadline kills and reaps the child.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child ended by a signal, such as SIGKILL or SIGSEGV, gives no value.
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace orvex::testing
