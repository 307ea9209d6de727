/*
 * Compares and decodes WorkspaceInfo in the same way. Equality applies text_equality::same to the
 * four text fields and == to personal. from_json first requires an object, then reads five keys,
 * and the first missing or wrongly typed one throws.
 */
#include "kit/service/workspace_info.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool WorkspaceInfo::operator==(const WorkspaceInfo& other) const {
  using text_equality::same;
  return same(id, other.id) && same(name, other.name) && personal == other.personal &&
         same(defaultVisibility, other.defaultVisibility) && same(role, other.role);
}

void from_json(const nlohmann::json& json, WorkspaceInfo& info) {
  // The label names this value in the error raised when the JSON is not an object.
  json_field::requireObject(json, "workspace info");
  info.id = json_field::text(json, "id");
  info.name = json_field::text(json, "name");
  info.personal = json_field::boolean(json, "personal");
  info.defaultVisibility = json_field::text(json, "defaultVisibility");
  info.role = json_field::text(json, "role");
}

}  // namespace orvex
