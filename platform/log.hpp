#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::platform {

// Levels of the system log, lowest first.
enum class LogLevel { debug, info, error };

// One entry as a sink receives it.
struct LogEntry {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::info;
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

// Where log entries go. Implementations must be safe to call from any thread.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogEntry& entry) = 0;
};

// Installs the process-wide sink and returns the one it replaces. Passing nullptr restores the
// default sink, which hands every entry to syslog(3) as "[subsystem:category] message".
std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink);

// A logger for one subsystem and category, the counterpart of the system's unified log.
// Cheap to copy; messages are logged as given (public text).
class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  void debug(std::string_view message) const { log(LogLevel::debug, message); }
  void info(std::string_view message) const { log(LogLevel::info, message); }
  void error(std::string_view message) const { log(LogLevel::error, message); }
  void log(LogLevel level, std::string_view message) const;

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// A sink that keeps every entry in memory, for tests that assert exact log entries.
class CapturingLogSink : public LogSink {
 public:
  void write(const LogEntry& entry) override;
  // A copy of the entries received so far, oldest first.
  std::vector<LogEntry> entries() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<LogEntry> entries_;  // guarded by mutex_
};

// Installs a CapturingLogSink for its lifetime and restores the previous sink afterwards.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<LogEntry> entries() const { return sink_->entries(); }
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<CapturingLogSink> sink_;
  std::shared_ptr<LogSink> previous_;
};

}  // namespace orvex::platform
