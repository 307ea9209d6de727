#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvex {

// The console and network logs of a report, read from its log file for display.
struct ReportLogs {
  // One console entry; `id` is its position in the file's "console" array, from 0.
  struct Console {
    std::int64_t id = 0;
    std::int64_t t = 0;
    std::string level;
    std::string text;
    // Field-wise; texts compare by canonical equivalence.
    bool operator==(const Console& other) const;
  };

  // One network request; `id` is its position in the file's "network" array, from 0.
  struct Request {
    std::int64_t id = 0;
    std::int64_t t = 0;
    std::string method;
    std::string url;
    std::optional<std::int64_t> status;
    std::optional<std::int64_t> durationMs;
    std::optional<std::string> error;

    // True when the status is 0 or at least 400, or when there is an error.
    bool failed() const;
    // Field-wise; texts compare by canonical equivalence.
    bool operator==(const Request& other) const;
  };

  std::vector<Console> console;
  std::vector<Request> network;
  // Facts about the recording device, as text.
  std::map<std::string, std::string> device;

  // Field-wise; texts, device keys included, compare by canonical equivalence.
  bool operator==(const ReportLogs& other) const;

  // The largest log file, after its gzip layer, that parse reads; larger input gives no result.
  static constexpr std::size_t maxBytes = std::size_t{256} << 20;

  // Reads a downloaded log file: gzip-compressed or plain, one JSON object of which only
  // "console", "network" and "device" are read. Sections and fields of the wrong shape fall back
  // to defaults (a "console" or "network" array holding anything but objects is read as empty).
  // Numbers are read as integers cut toward zero (true and false as 1 and 0); a number whose
  // integer part is outside the 64-bit signed range, or that is not finite, counts as missing.
  // Absent only when the bytes are not a JSON object, or are longer than maxBytes. Never throws.
  static std::optional<ReportLogs> parse(std::span<const std::uint8_t> data);
};

}  // namespace orvex
