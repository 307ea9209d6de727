#include "platform/serial_queue.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "testing/waiter.hpp"

namespace orvex::platform {
namespace {

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
  std::vector<int> order;
  SerialQueue queue("test");
  for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); });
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

TEST(SerialQueue, RunsDelayedTasksOnceDueInTheirOrder) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  orvex::testing::Waiter<std::pair<int, Clock::duration>> ran;
  std::atomic<bool> lateRan = false;
  {
    SerialQueue queue("timers");
    const auto start = Clock::now();
    auto record = [&](int n) { return [&, n] { ran.push({n, Clock::now() - start}); }; };
    queue.postAfter(300ms, record(3));
    queue.postAfter(100ms, record(2));
    queue.postAfter(0ms, record(1));
    queue.post(record(0));
    queue.postAfter(60s, [&] { lateRan = true; });
    ASSERT_TRUE(ran.waitForCount(4));
    auto values = ran.values();
    ASSERT_EQ(values.size(), 4u);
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
      queue.watchWritable(id, nullptr);  // a handler may stop its own watching
    });
    return watch;
  });
  queue.sync([] {});
  EXPECT_EQ(calls, 0) << "a full socket is not writable";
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
