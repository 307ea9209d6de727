#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OrvexCore/redaction_rules.hpp"
#include "kit/service/workspace.hpp"

namespace orvex {

// The signed-in user. Built from the first five fields; `redaction` starts absent and may be set
// afterwards.
struct Me {
  Me() = default;
  Me(std::int64_t id, std::string email, std::string name, std::vector<Workspace> workspaces,
     std::optional<std::vector<std::string>> interests)
      : id(id),
        email(std::move(email)),
        name(std::move(name)),
        workspaces(std::move(workspaces)),
        interests(std::move(interests)) {}

  std::int64_t id = 0;
  std::string email;
  std::string name;
  std::vector<Workspace> workspaces;
  std::optional<std::vector<std::string>> interests;
  std::optional<RedactionRules> redaction;

  // Field-wise; texts compare by canonical equivalence, the redaction rules as exact texts.
  bool operator==(const Me& other) const;
};

// Reads the account record with its keys as written: "id" (integer), "email", "name",
// "workspaces" required; "interests" and "redaction" optional (absent or null gives none). A wrong
// type anywhere, or a "redaction" object lacking a key, throws DecodingError.
void from_json(const nlohmann::json& json, Me& me);

}  // namespace orvex
