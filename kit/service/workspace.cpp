/*
 * Compares and decodes Workspace. Equality checks each text field with text_equality::same and
 * compares the flag directly. from_json reads the four keys through json_field, which throws for
 * the first failing one.
 */
#include "kit/service/workspace.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool Workspace::operator==(const Workspace& other) const {
  using text_equality::same;
  return same(id, other.id) && same(name, other.name) && same(role, other.role) &&
         personal == other.personal;
}

void from_json(const nlohmann::json& json, Workspace& workspace) {
  json_field::requireObject(json, "workspace");
  workspace.id = json_field::text(json, "id");
  workspace.name = json_field::text(json, "name");
  workspace.role = json_field::text(json, "role");
  workspace.personal = json_field::boolean(json, "personal");
}

}  // namespace orvex
