#include "platform/serial_queue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace orvex::platform
