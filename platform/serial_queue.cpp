#include "platform/serial_queue.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/log.hpp"

namespace orvex::platform {
namespace {

// The eventfd is registered under this id; watch ids start at 1.
constexpr SerialQueue::WatchId wakeId = 0;

[[noreturn]] void throwErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

const Logger& queueLog() {
  static const Logger log("dev.orvex.mac", "queue");
  return log;
}

// Runs one task or handler. What it throws stops at the queue's boundary: the queue thread and
// every other job on it go on. The exception's text is not logged, as it may carry a path, an
// address or a message body. False when `work` threw.
bool runCaught(const std::function<void()>& work, const std::string& label, const char* what) {
  try {
    work();
    return true;
  } catch (...) {
  }
  try {
    queueLog().error(label + ": " + what);
  } catch (...) {
    // Not even the log line could be made (memory is short); the job is dropped all the same.
  }
  return false;
}

}  // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!epoll_ || !event_) throwErrno("cannot create the queue's descriptors");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = wakeId;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, event_.get(), &ev) != 0) {
    throwErrno("cannot watch the queue's event descriptor");
  }
  // The thread's boundary: the loop itself can fail only short of memory, and then goes on.
  thread_ = std::thread([this] {
    while (!runCaught([this] { run(); }, label_, "the queue's loop failed and goes on")) {
    }
  });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  thread_.join();
}

void SerialQueue::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

void SerialQueue::postAfter(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
  }
  wake();  // the wait in progress may end later than this task is due
}

int SerialQueue::takeDueTasks() {
  const auto now = std::chrono::steady_clock::now();
  auto due = delayed_.begin();
  for (; due != delayed_.end() && due->first <= now; ++due) {
    tasks_.push_back(std::move(due->second));
  }
  delayed_.erase(delayed_.begin(), due);
  if (delayed_.empty()) return -1;
  // Rounded up, so that the wait never ends just before the task is due and spins.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(delayed_.begin()->first - now);
  return static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
}

void SerialQueue::wake() {
  std::uint64_t one = 1;
  // A full counter already means "wake up", so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = ::write(event_.get(), &one, sizeof one);
}

SerialQueue::WatchId SerialQueue::watchReadable(int fd, std::function<void()> handler) {
  WatchId id = nextId_++;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) throwErrno("cannot watch descriptor");
  watches_.emplace(id,
                   Watch{fd, std::make_shared<std::function<void()>>(std::move(handler)), nullptr});
  return id;
}

void SerialQueue::watchWritable(WatchId id, std::function<void()> handler) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  const bool watching = handler != nullptr;
  if (watching == (it->second.writable != nullptr)) {
    // A new object, not an assignment: the handler being replaced may be the one running.
    if (watching) it->second.writable = std::make_shared<std::function<void()>>(std::move(handler));
    return;
  }
  epoll_event ev{};
  ev.events = watching ? EPOLLIN | EPOLLOUT : EPOLLIN;
  ev.data.u64 = id;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, it->second.fd, &ev) != 0) {
    throwErrno("cannot watch descriptor");
  }
  it->second.writable =
      watching ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

void SerialQueue::cancel(WatchId id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
  watches_.erase(it);
}

void SerialQueue::run() {
  epoll_event events[64];
  for (;;) {
    int timeout;
    {
      std::lock_guard lock(mutex_);
      timeout = takeDueTasks();
      if (!tasks_.empty()) timeout = 0;
    }
    int count = ::epoll_wait(epoll_.get(), events, 64, timeout);
    if (count < 0) {
      if (errno == EINTR) continue;
      break;  // only a broken epoll descriptor gets here
    }
    for (int i = 0; i < count; ++i) {
      WatchId id = events[i].data.u64;
      if (id == wakeId) {
        std::uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(event_.get(), &value, sizeof value);
        continue;
      }
      // Look the watch up afresh: an earlier handler of this batch may have cancelled it.
      auto it = watches_.find(id);
      if (it == watches_.end()) continue;
      const std::uint32_t happened = events[i].events;
      if (happened & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
        auto handler = it->second.handler;
        if (!runCaught(*handler, label_,
                       "a read handler threw; its descriptor is no longer watched")) {
          cancel(id);
          continue;
        }
        it = watches_.find(id);  // the handler may have cancelled it
        if (it == watches_.end()) continue;
      }
      if ((happened & EPOLLOUT) && it->second.writable) {
        auto handler = it->second.writable;
        if (!runCaught(*handler, label_,
                       "a write handler threw; its descriptor is no longer watched")) {
          cancel(id);
        }
      }
    }
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) takeDueTasks();
        if (tasks_.empty()) {
          if (stopping_) {
            for (auto& [id, watch] : watches_) {
              ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watch.fd, nullptr);
            }
            watches_.clear();
            return;
          }
          break;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      runCaught(task, label_, "a task threw and was dropped");
    }
  }
}

}  // namespace orvex::platform
