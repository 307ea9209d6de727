#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "platform/unique_fd.hpp"

namespace orvex::platform {

// A serial queue with read sources: one thread runs the posted tasks in order and the handlers
// of the descriptors it watches, one at a time, so state touched only from the queue needs no
// lock. The counterpart of a serial dispatch queue with read sources.
//
// Non-copyable. Destroying the queue runs the tasks already posted, then stops and joins the
// thread; delayed tasks not yet due are dropped, and no handler runs after the destructor returns.
//
// A task or handler that throws fails alone: the exception is caught on the queue's thread and
// logged (subsystem "dev.orvex.mac", category "queue", error level, without the exception's
// text); a throwing task is dropped, and a throwing handler's descriptor is no longer watched.
// The queue goes on with the next job.
class SerialQueue {
 public:
  using WatchId = std::uint64_t;

  // Starts the queue's thread. Throws std::system_error when the thread or its epoll and
  // event descriptors cannot be created.
  explicit SerialQueue(std::string label);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }

  // Queues `task` and returns at once. Tasks run in the order they were posted.
  void post(std::function<void()> task);

  // Queues `task` to run once `delay` has passed, and returns at once. Tasks due at the same
  // time run in the order they were posted. There is no cancelling: a task that may outlive what
  // it acts on checks, when it runs, whether that is still there.
  void postAfter(std::chrono::steady_clock::duration delay, std::function<void()> task);

  // Runs `task` on the queue and waits for its result (exceptions are passed on).
  // Must not be called from the queue's own thread, which would wait for itself.
  template <class F>
  auto sync(F&& task) -> std::invoke_result_t<F&> {
    std::packaged_task<std::invoke_result_t<F&>()> packaged(std::forward<F>(task));
    auto result = packaged.get_future();
    post([&packaged] { packaged(); });
    return result.get();
  }

  // True on the queue's own thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Calls `handler` on the queue whenever `fd` is readable (or has hung up or failed), until
  // cancelled. Call on the queue only. The descriptor stays the caller's to close, after cancel.
  // Throws std::system_error when the descriptor cannot be watched.
  WatchId watchReadable(int fd, std::function<void()> handler);

  // Also calls `handler` on the queue whenever the descriptor of watch `id` can be written,
  // until called again with an empty handler (or the watch is cancelled). Call on the queue only.
  // Unknown ids are ignored. Throws std::system_error when the descriptor cannot be watched.
  void watchWritable(WatchId id, std::function<void()> handler);

  // Stops watching; a handler cancelled while events are pending is not called again.
  // Call on the queue only. Unknown ids are ignored.
  void cancel(WatchId id);

 private:
  struct Watch {
    int fd;
    // Shared so that a handler can cancel its own watch while it runs.
    std::shared_ptr<std::function<void()>> handler;
    std::shared_ptr<std::function<void()>> writable;  // absent while writes are not watched
  };

  void run();
  void wake();
  // Moves the delayed tasks that are due to the end of tasks_ and returns the epoll timeout
  // until the next one (-1 for none). Call with mutex_ held.
  int takeDueTasks();

  std::string label_;
  UniqueFd epoll_;
  UniqueFd event_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>>
      delayed_;                                 // guarded by mutex_
  bool stopping_ = false;                       // guarded by mutex_
  std::unordered_map<WatchId, Watch> watches_;  // touched on the queue only
  WatchId nextId_ = 1;                          // touched on the queue only
  std::thread thread_;
};

}  // namespace orvex::platform
