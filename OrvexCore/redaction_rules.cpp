/*
 * Decodes redaction rules from a JSON object, reading both name lists through the shared
 * json_field helpers.
 */
#include "OrvexCore/redaction_rules.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"

namespace orvex {

void from_json(const nlohmann::json& json, RedactionRules& rules) {
  json_field::requireObject(json, "redaction rules");
  rules.fields = json_field::texts(json, "fields");
  rules.headers = json_field::texts(json, "headers");
}

}  // namespace orvex
