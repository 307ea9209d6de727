/*
 * Compares folders field by field with canonical text equality, and reads one from a JSON object
 * whose three keys are all required text.
 */
#include "kit/service/folder_info.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool FolderInfo::operator==(const FolderInfo& other) const {
  using text_equality::same;
  return same(id, other.id) && same(name, other.name) && same(visibility, other.visibility);
}

void from_json(const nlohmann::json& json, FolderInfo& folder) {
  // Runs before any key is read, so a value that is not an object is handled under the name
  // "folder".
  json_field::requireObject(json, "folder");
  folder.id = json_field::text(json, "id");
  folder.name = json_field::text(json, "name");
  folder.visibility = json_field::text(json, "visibility");
}

}  // namespace orvex
