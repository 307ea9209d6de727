/*
 * Compares and decodes the signed-in user's account record. Equality compares email, name and
 * interests by canonical equivalence through text_equality::same. It compares id, workspaces and
 * redaction with their own == operators. from_json reads the required keys through json_field
 * helpers, which throw on a wrong or missing value, before it looks at the optional rules.
 */
#include "kit/service/me.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool Me::operator==(const Me& other) const {
  using text_equality::same;
  return id == other.id && same(email, other.email) && same(name, other.name) &&
         workspaces == other.workspaces && same(interests, other.interests) &&
         redaction == other.redaction;
}

void from_json(const nlohmann::json& json, Me& me) {
  json_field::requireObject(json, "account");
  me.id = json_field::integer(json, "id");
  me.email = json_field::text(json, "email");
  me.name = json_field::text(json, "name");
  me.workspaces = json_field::records<Workspace>(json, "workspaces");
  me.interests = json_field::optionalTexts(json, "interests");
  // Clearing redaction first means that decoding into a reused Me never keeps rules from an
  // earlier record. It stays absent when find returns null.
  me.redaction.reset();
  if (const nlohmann::json* rules = json_field::find(json, "redaction")) {
    me.redaction = rules->get<RedactionRules>();
  }
}

}  // namespace orvex
