#include "platform/serial_queue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
  queue.post([] { throw std::runtime_error("secret-token"); });
  queue.post([] { throw 42; });  // not even a std::exception
  ASSERT_EQ(::write(brokenWriter.get(), "a", 1), 1);
  ASSERT_EQ(::write(writer.get(), "b", 1), 1);
  ASSERT_TRUE(got.waitForCount(1));
  EXPECT_EQ(queue.sync([] { return 7; }), 7);
  ASSERT_EQ(::write(brokenWriter.get(), "c", 1), 1);
  ASSERT_EQ(::write(writer.get(), "d", 1), 1);
  ASSERT_TRUE(got.waitForCount(2));
  queue.sync([] {});
  EXPECT_EQ(got.values(), (std::vector<char>{'b', 'd'}));

  auto entries = log.entries();
  std::sort(entries.begin(), entries.end(),
            [](const LogEntry& a, const LogEntry& b) { return a.message < b.message; });
  const std::string where = "thrower: ";
  EXPECT_EQ(entries,
            (std::vector<LogEntry>{
                {"dev.orvex.mac", "queue", LogLevel::error,
                 where + "a read handler threw; its descriptor is no longer watched"},
                {"dev.orvex.mac", "queue", LogLevel::error, where + "a task threw and was dropped"},
                {"dev.orvex.mac", "queue", LogLevel::error, where + "a task threw and was dropped"},
            }));
}

}  // namespace
}  // namespace orvex::platform
