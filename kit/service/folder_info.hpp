#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace orvex {

// One folder of a workspace.
struct FolderInfo {
  std::string id;
  std::string name;
  std::string visibility;

  // Field-wise; texts compare by canonical equivalence.
  bool operator==(const FolderInfo& other) const;
};

// Reads {"id", "name", "visibility"}, all required text. Throws DecodingError.
void from_json(const nlohmann::json& json, FolderInfo& folder);

}  // namespace orvex
