/*
 * Tests SerialQueue's ordering of posted and delayed tasks, its read and write watches, and how it
 * contains throwing jobs. Watches are created inside sync so that they are made on the queue's
 * thread. An empty sync forces another pass of the loop before the tests check that something did
 * not happen.
 */
#include "platform/serial_queue.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "platform/log.hpp"
#include "testing/waiter.hpp"

namespace orvex::platform {
namespace {

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
  std::vector<int> order;
  SerialQueue queue("test");
  for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); });
  // sync is posted after the 100 tasks, so all of them have run by the time it returns.
  bool onQueue = queue.sync([&] { return queue.isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  std::vector<int> expected(100);
  for (int i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(order, expected) << "sync runs after everything posted before it";
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("passed on"); }),
               std::runtime_error);
}

TEST(SerialQueue, CallsReadHandlersUntilCancelled) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  UniqueFd reader(pipe[0]), writer(pipe[1]);
  orvex::testing::Waiter<char> got;
  SerialQueue queue("reader");
  // The handler captures id by reference, and reads it only when 'x' arrives, after sync has
  // returned and stored it.
  SerialQueue::WatchId id = queue.sync([&] {
    return queue.watchReadable(reader.get(), [&] {
      char c;
      if (::read(reader.get(), &c, 1) == 1) got.push(c);
      if (c == 'x') queue.cancel(id);  // a handler may cancel itself
    });
  });
  ASSERT_EQ(::write(writer.get(), "abx", 3), 3);
  ASSERT_TRUE(got.waitForCount(3));
  ASSERT_EQ(::write(writer.get(), "z", 1), 1);
  queue.sync([] {});  // one more pass of the loop: the cancelled handler stays silent
  EXPECT_EQ(got.values(), (std::vector<char>{'a', 'b', 'x'}));
}

TEST(SerialQueue, AThrowingJobFailsAloneAndIsLoggedWithoutItsText) {
  ScopedLogCapture log;
  int pipes[2][2];
  ASSERT_EQ(::pipe(pipes[0]), 0);
  ASSERT_EQ(::pipe(pipes[1]), 0);
  UniqueFd brokenReader(pipes[0][0]), brokenWriter(pipes[0][1]);
  UniqueFd reader(pipes[1][0]), writer(pipes[1][1]);
  orvex::testing::Waiter<char> got;
  SerialQueue queue("thrower");
  queue.sync([&] {
    // Throws without reading: were it kept, it would be called again and again.
    queue.watchReadable(brokenReader.get(), [] { throw std::runtime_error("secret-token"); });
    queue.watchReadable(reader.get(), [&] {
      char c;
      if (::read(reader.get(), &c, 1) == 1) got.push(c);
    });
  });
  // Two throwing tasks, one throwing a value that is not a std::exception, give two identical log
  // lines.
  queue.post([] { throw std::runtime_error("secret-token"); });
  queue.post([] { throw 42; });  // not even a std::exception
  ASSERT_EQ(::write(brokenWriter.get(), "a", 1), 1);
  ASSERT_EQ(::write(writer.get(), "b", 1), 1);
  ASSERT_TRUE(got.waitForCount(1));
  // By now the broken pipe's handler has thrown once and its watch is cancelled, so the 'c'
  // written below is never handled and logs nothing.
  EXPECT_EQ(queue.sync([] { return 7; }), 7);
  ASSERT_EQ(::write(brokenWriter.get(), "c", 1), 1);
  ASSERT_EQ(::write(writer.get(), "d", 1), 1);
  ASSERT_TRUE(got.waitForCount(2));
  queue.sync([] {});
  EXPECT_EQ(got.values(), (std::vector<char>{'b', 'd'}));

  auto entries = log.entries();
  // Sorted by message, because the tasks and the handler run in no fixed order relative to each
  // other.
  std::sort(entries.begin(), entries.end(),
            [](const LogEntry& a, const LogEntry& b) { return a.message < b.message; });
  const std::string where = "thrower: ";
  // Exactly three lines: "secret-token" appears in none of them, and the read handler is logged
  // once although 'c' was written after it threw.
  EXPECT_EQ(entries,
            (std::vector<LogEntry>{
                {"dev.orvex.mac", "queue", LogLevel::error,
                 where + "a read handler threw; its descriptor is no longer watched"},
                {"dev.orvex.mac", "queue", LogLevel::error, where + "a task threw and was dropped"},
                {"dev.orvex.mac", "queue", LogLevel::error, where + "a task threw and was dropped"},
            }));
}

TEST(SerialQueue, RunsDelayedTasksOnceDueInTheirOrder) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  orvex::testing::Waiter<std::pair<int, Clock::duration>> ran;
  std::atomic<bool> lateRan = false;
  {
    SerialQueue queue("timers");
    const auto start = Clock::now();
    auto record = [&](int n) { return [&, n] { ran.push({n, Clock::now() - start}); }; };
    // A task due at once is not ordered against one posted with post(): whichever reaches the
    // queue first runs first. The delayed ones run by when they are due, not by when posted.
    queue.post(record(0));
    queue.postAfter(0ms, record(1));
    queue.postAfter(300ms, record(3));
    queue.postAfter(100ms, record(2));
    // This task falls due long after the queue is destroyed at the end of this block, so it must
    // be dropped.
    queue.postAfter(60s, [&] { lateRan = true; });
    ASSERT_TRUE(ran.waitForCount(4));
    auto values = ran.values();
    ASSERT_EQ(values.size(), 4u);
    // Posted in the order 0, 1, 3, 2 but due in the order 0, 1, 2, 3; the multimap keyed by due
    // time puts 100ms before 300ms.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(values[i].first, i);
    EXPECT_GE(values[2].second, 100ms);
    EXPECT_GE(values[3].second, 300ms);
  }
  EXPECT_FALSE(lateRan) << "a task not yet due when the queue goes is dropped";
}

TEST(SerialQueue, CallsWriteHandlersWhileWatchedAndRoomIsLeft) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  UniqueFd near(pair[0]), far(pair[1]);
  char block[4096] = {};
  // Fills the non-blocking socket until write fails, so it is not writable when watched.
  while (::write(near.get(), block, sizeof block) > 0) {
  }
  std::atomic<int> calls = 0;
  orvex::testing::Waiter<int> writable;
  SerialQueue queue("writer");
  SerialQueue::WatchId id = queue.sync([&] {
    SerialQueue::WatchId watch = queue.watchReadable(near.get(), [] {});
    queue.watchWritable(watch, [&] {
      ++calls;
      writable.push(1);
      // Reads the captured id, which is set once the outer sync has returned; that happens before
      // the far end is drained below.
      queue.watchWritable(id, nullptr);  // a handler may stop its own watching
    });
    return watch;
  });
  queue.sync([] {});
  EXPECT_EQ(calls, 0) << "a full socket is not writable";
  // Draining the far end frees room, so epoll reports EPOLLOUT and the handler runs.
  while (::read(far.get(), block, sizeof block) > 0) {
  }
  ASSERT_TRUE(writable.waitForCount(1));
  queue.sync([] {});
  queue.sync([] {});
  EXPECT_EQ(calls, 1) << "no calls once writes are no longer watched";
  queue.sync([&] { queue.cancel(id); });
}

}  // namespace
}  // namespace orvex::platform
