#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "platform/bytes.hpp"

namespace orvex {

// A log bundle is a gzip-compressed JSON object holding the page events of one recording in
// five arrays of entry objects, each entry ordered by its numeric "t", plus "durationMs".
// LogBundle merges several bundles of one recording into one. Stateless.
struct LogBundle {
  LogBundle() = delete;

  // The entry arrays of a bundle, in the order the merge writes them.
  static constexpr std::array<std::string_view, 5> bundleSections = {
      "console", "network", "websocket", "actions", "navigations"};

  // Merges `bundles` (each gzip-compressed JSON) into one bundle.
  // Inputs that do not decode, are not JSON or whose top level is not an object are skipped.
  // One usable input is returned byte for byte. With several, the result is the one holding the
  // most section entries (the earliest on a tie) with every member kept, each section replaced
  // by the entries of all inputs whose section is an array of objects, stably sorted by "t"
  // (an entry without a numeric "t" sorts as 0), and "durationMs" set to the largest numeric
  // "durationMs" among them (left as the base has it when none is numeric).
  // Absent when no input holds a bundle or the result cannot be serialised or compressed.
  static std::optional<Bytes> merge(std::span<const Bytes> bundles);
};

}  // namespace orvex
