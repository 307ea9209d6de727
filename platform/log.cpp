/*
 * Routes log entries to one process-wide sink guarded by a mutex, and falls back lazily to a
 * syslog sink. A Logger holds only its subsystem and category and fetches the current sink on
 * every call, so a sink change reaches existing loggers. ScopedLogCapture swaps in a memory sink
 * and then reinstalls the one it replaced.
 */
#include "platform/log.hpp"

#include <syslog.h>

namespace orvex::platform {
namespace {

class SyslogSink : public LogSink {
 public:
  void write(const LogEntry& entry) override {
    // Three levels map onto three syslog priorities; any level other than error or info is logged
    // as debug.
    int priority = entry.level == LogLevel::error  ? LOG_ERR
                   : entry.level == LogLevel::info ? LOG_INFO
                                                   : LOG_DEBUG;
    ::syslog(LOG_USER | priority, "[%s:%s] %s", entry.subsystem.c_str(), entry.category.c_str(),
             entry.message.c_str());
  }
};

std::mutex sinkMutex;
std::shared_ptr<LogSink> currentSink;  // guarded by sinkMutex; null means syslog

std::shared_ptr<LogSink> activeSink() {
  std::lock_guard lock(sinkMutex);
  // Because the default is created here, a null left by setLogSink(nullptr) becomes a fresh syslog
  // sink on the next log call.
  if (!currentSink) currentSink = std::make_shared<SyslogSink>();
  return currentSink;
}

}  // namespace

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
  std::lock_guard lock(sinkMutex);
  // The returned sink may be null if nothing has logged yet; passing that null back later simply
  // restores syslog.
  auto previous = std::move(currentSink);
  currentSink = std::move(sink);
  return previous;
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(LogLevel level, std::string_view message) const {
  // The sink pointer is copied under the lock and write runs after the lock is released. A sink
  // replaced meanwhile stays alive until its write ends, and a slow sink does not block
  // setLogSink.
  activeSink()->write(LogEntry{subsystem_, category_, level, std::string(message)});
}

void CapturingLogSink::write(const LogEntry& entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(entry);
}

std::vector<LogEntry> CapturingLogSink::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void CapturingLogSink::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

ScopedLogCapture::ScopedLogCapture()
    : sink_(std::make_shared<CapturingLogSink>()), previous_(setLogSink(sink_)) {}

ScopedLogCapture::~ScopedLogCapture() { setLogSink(std::move(previous_)); }

}  // namespace orvex::platform
