#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/log.hpp"

namespace orvex::fuzzing {

// Entries would flood the system log at thousands of requests a second.
struct DroppingSink : platform::LogSink {
  void write(const platform::LogEntry&) override {}
};

// Drops log entries and makes a private folder, removed at exit, to stand for the shared one.
inline std::filesystem::path privateSharedFolder() {
  platform::setLogSink(std::make_shared<DroppingSink>());
  char pattern[] = "/tmp/orvex-safari-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  static std::filesystem::path folder;
  folder = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}

}  // namespace orvex::fuzzing
