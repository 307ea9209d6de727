#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/url.hpp"

namespace orvex {

// A recording's status and where it has been sent: its chat channel, issue-tracker team and
// project, code repository, and the issues linked to it.
struct ReportDestinations {
  // One linked issue: the service that holds it, its identifier there, and its URL.
  struct Issue {
    std::string service;
    std::string id;
    platform::URL url;

    // Field-wise; texts compare by canonical equivalence, the URL by its text.
    bool operator==(const Issue& other) const;
  };

  std::string status;
  std::optional<std::string> slackChannel;
  std::optional<std::string> linearTeam;
  std::optional<std::string> jiraProject;
  std::optional<std::string> githubRepo;
  // Absent and empty differ: an empty list says the service linked no issues.
  std::optional<std::vector<Issue>> issues;

  // Field-wise; texts compare by canonical equivalence.
  bool operator==(const ReportDestinations& other) const;
};

// Reads an object whose keys the generic fetch has renamed from snake_case: "status" required;
// "slackChannel", "linearTeam", "jiraProject", "githubRepo" and "issues" optional. One failing
// issue fails the whole record. Throws DecodingError.
void from_json(const nlohmann::json& json, ReportDestinations& destinations);

}  // namespace orvex

namespace nlohmann {
// A URL has no empty value, so records holding one are decoded by value.
template <>
struct adl_serializer<orvex::ReportDestinations::Issue> {
  // Reads {"service", "id", "url"}, all required; "url" must parse as a URL. Throws
  // orvex::DecodingError.
  static orvex::ReportDestinations::Issue from_json(const json& value);
};
}  // namespace nlohmann
