/*
 * Converts SecondsRange to and from a two-number JSON array. Decoding enforces the
 * lower-before-upper rule.
 */
#include "kit/drafts/seconds_range.hpp"

#include "kit/drafts/json_fields.hpp"

namespace orvex {

void to_json(nlohmann::json& json, const SecondsRange& range) {
  json = nlohmann::json::array({range.lower, range.upper});
}

void from_json(const nlohmann::json& json, SecondsRange& range) {
  using namespace json_fields;
  if (!json.is_array() || json.size() != 2) fail("range", "is not a pair of numbers");
  // The elements have no key of their own, so errors name "range".
  double lower = number(json[0], "range");
  double upper = number(json[1], "range");
  // Equal bounds pass, so [2, 2] decodes while [3, 1] fails.
  if (lower > upper) fail("range", "has its lower bound above its upper bound");
  range = SecondsRange{lower, upper};
}

}  // namespace orvex
