#pragma once

#include <nlohmann/json_fwd.hpp>

namespace orvex {

// A closed range of video time in seconds, lower bound first. Ranges that decode always have
// lower <= upper; one made in code may hold anything, and the draft encoder refuses bounds that
// are not finite.
struct SecondsRange {
  double lower = 0;
  double upper = 0;

  // Compares numerically, so a range holding a NaN equals nothing, itself included.
  bool operator==(const SecondsRange&) const = default;
};

// "draft.json" form: a two-element array [lower, upper] of numbers. Decoding throws
// DraftCodingError for any other shape and for lower > upper.
void to_json(nlohmann::json& json, const SecondsRange& range);
void from_json(const nlohmann::json& json, SecondsRange& range);

}  // namespace orvex
