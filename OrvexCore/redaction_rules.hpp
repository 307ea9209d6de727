#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace orvex {

// Names of the data fields and HTTP headers whose values a log bundle hides. The kit only carries
// and compares the rules; the bundle script applies them. Names are kept in the order received and
// compared as exact texts: case, duplicates and patterns mean nothing to the kit.
struct RedactionRules {
  std::vector<std::string> fields;
  std::vector<std::string> headers;

  bool operator==(const RedactionRules&) const = default;
};

// Reads {"fields": [...], "headers": [...]}: both keys must be present arrays of strings (null
// counts as missing); other keys are ignored. Throws DecodingError otherwise.
void from_json(const nlohmann::json& json, RedactionRules& rules);

}  // namespace orvex
