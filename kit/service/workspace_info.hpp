#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace orvex {

// One element of the workspace list.
struct WorkspaceInfo {
  std::string id;
  std::string name;
  bool personal = false;
  std::string defaultVisibility;
  std::string role;

  // Field-wise; texts compare by canonical equivalence.
  bool operator==(const WorkspaceInfo& other) const;
};

// Reads an object whose keys the generic fetch has renamed from snake_case: "id", "name",
// "personal", "defaultVisibility", "role", all required. Throws DecodingError.
void from_json(const nlohmann::json& json, WorkspaceInfo& info);

}  // namespace orvex
