#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvex::testing {

// Collects values that other threads report (callbacks, readers) and lets a test wait, with a
// deadline, until the collection satisfies a condition.
template <class T>
class Waiter {
 public:
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      values_.push_back(std::move(value));
    }
    changed_.notify_all();
  }

  // Waits until `condition(values)` holds or `timeout` passes; returns whether it held.
  template <class Condition>
  bool waitUntil(Condition condition,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return condition(values_); });
  }

  // Waits until at least `count` values have arrived.
  bool waitForCount(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return waitUntil([count](const std::vector<T>& v) { return v.size() >= count; }, timeout);
  }

  std::vector<T> values() const {
    std::lock_guard lock(mutex_);
    return values_;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    values_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;  // guarded by mutex_
};

}  // namespace orvex::testing
