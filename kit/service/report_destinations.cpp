/*
 * Compares and decodes a recording's report destinations and the issues linked to it. The record's
 * from_json reads the required status and the optional destination texts, then passes "issues" to
 * json_field::optionalRecords, which decodes each element as an Issue through the adl_serializer
 * at the end.
 */
#include "kit/service/report_destinations.hpp"

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool ReportDestinations::Issue::operator==(const Issue& other) const {
  using text_equality::same;
  return same(service, other.service) && same(id, other.id) && url == other.url;
}

bool ReportDestinations::operator==(const ReportDestinations& other) const {
  using text_equality::same;
  // issues compares as optional vectors: both absent is equal, absent against an empty list is
  // not, and present lists must match element by element and in order through Issue::operator==.
  return same(status, other.status) && same(slackChannel, other.slackChannel) &&
         same(linearTeam, other.linearTeam) && same(jiraProject, other.jiraProject) &&
         same(githubRepo, other.githubRepo) && issues == other.issues;
}

void from_json(const nlohmann::json& json, ReportDestinations& destinations) {
  json_field::requireObject(json, "destinations");
  destinations.status = json_field::text(json, "status");
  destinations.slackChannel = json_field::optionalText(json, "slackChannel");
  destinations.linearTeam = json_field::optionalText(json, "linearTeam");
  destinations.jiraProject = json_field::optionalText(json, "jiraProject");
  destinations.githubRepo = json_field::optionalText(json, "githubRepo");
  destinations.issues = json_field::optionalRecords<ReportDestinations::Issue>(json, "issues");
}

}  // namespace orvex

namespace nlohmann {

orvex::ReportDestinations::Issue adl_serializer<orvex::ReportDestinations::Issue>::from_json(
    const json& value) {
  using namespace orvex;
  json_field::requireObject(value, "issue");
  std::string service = json_field::text(value, "service");
  std::string id = json_field::text(value, "id");
  platform::URL url = json_field::url(value, "url");
  // The Issue is built only after all three keys have decoded, so a failing key never leaves a
  // partial value.
  return ReportDestinations::Issue{std::move(service), std::move(id), std::move(url)};
}

}  // namespace nlohmann
