#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace orvex {

// One workspace of the signed-in user, as the account record lists it.
struct Workspace {
  std::string id;
  std::string name;
  std::string role;
  bool personal = false;

  // Field-wise; texts compare by canonical equivalence.
  bool operator==(const Workspace& other) const;
};

// Reads {"id", "name", "role", "personal"}, all required; other keys are ignored. Throws
// DecodingError naming the failing key.
void from_json(const nlohmann::json& json, Workspace& workspace);

}  // namespace orvex
