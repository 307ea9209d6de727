/*
 * Decodes and compares a report's full detail and serves the client's fetch of one report. The
 * by-value serializer reads createdAt and media first, then builds the record with designated
 * initializers, using optionalRecord for the nested AI summary and creator, which decode through
 * the from_json overloads here. The media accessors look up fixed roles in the decoded map.
 * APIClient::recording fetches the record from the recordings path through the generic get.
 */
#include "kit/service/report_detail.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/api_client.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {
namespace {

// Returns a copy of the URL stored for the role, or none when the map lacks that key; no other
// role is used as a fallback.
std::optional<platform::URL> mediaURL(const std::map<std::string, platform::URL>& media,
                                      const std::string& role) {
  auto it = media.find(role);
  if (it == media.end()) return std::nullopt;
  return it->second;
}

// An optional nested record: absent or null gives none; anything else must decode as T.
template <class T>
std::optional<T> optionalRecord(const nlohmann::json& json, std::string_view key) {
  const nlohmann::json* value = json_field::find(json, key);
  // When find gives no pointer, the result is none; the tests show that "ai":null decodes to none,
  // so null ends here as well.
  if (!value) return std::nullopt;
  // Decoded in place rather than through json::get, whose default-construction check clang
  // evaluates too early for a record nested in a class.
  T record;
  // from_json for T is found by argument-dependent lookup; if the nested object fails to decode,
  // the exception propagates and the whole detail fails.
  from_json(*value, record);
  return record;
}

}  // namespace

bool ReportDetail::Person::operator==(const Person& other) const {
  return text_equality::same(name, other.name);
}

bool ReportDetail::AI::operator==(const AI& other) const {
  using text_equality::same;
  return same(status, other.status) && same(title, other.title) && same(summary, other.summary) &&
         same(steps, other.steps) && same(likelyCause, other.likelyCause);
}

// The comparison is exact and case-sensitive, so "Video" and "REPLAY" give false.
bool ReportDetail::isVideo() const { return kind == "video" || kind == "replay"; }

std::optional<platform::URL> ReportDetail::video() const { return mediaURL(media, "video"); }
std::optional<platform::URL> ReportDetail::image() const { return mediaURL(media, "image"); }
std::optional<platform::URL> ReportDetail::logs() const { return mediaURL(media, "logs"); }

bool ReportDetail::operator==(const ReportDetail& other) const {
  using text_equality::same;
  // media compares as whole maps, key by key with URL ==; ai, createdBy and isCreator compare as
  // optionals, so a value present on one side only makes the records differ.
  return same(id, other.id) && same(kind, other.kind) && same(title, other.title) &&
         same(status, other.status) && createdAt == other.createdAt &&
         durationMs == other.durationMs && same(pageUrl, other.pageUrl) &&
         same(description, other.description) && consoleErrors == other.consoleErrors &&
         failedRequests == other.failedRequests && thumbnailUrl == other.thumbnailUrl &&
         shareUrl == other.shareUrl && media == other.media && ai == other.ai &&
         createdBy == other.createdBy && isCreator == other.isCreator;
}

void from_json(const nlohmann::json& json, ReportDetail::Person& person) {
  json_field::requireObject(json, "person");
  person.name = json_field::text(json, "name");
}

void from_json(const nlohmann::json& json, ReportDetail::AI& ai) {
  json_field::requireObject(json, "AI summary");
  ai.status = json_field::text(json, "status");
  ai.title = json_field::optionalText(json, "title");
  ai.summary = json_field::optionalText(json, "summary");
  ai.steps = json_field::optionalTexts(json, "steps");
  ai.likelyCause = json_field::optionalText(json, "likelyCause");
}

// pathIdentifier keeps the identifier inside one path segment; the tests show "a/..?x" sent as
// a%2F%2E%2E%3Fx.
ReportDetail APIClient::recording(const std::string& identifier) const {
  return get<ReportDetail>("api/recordings/" + pathIdentifier(identifier) + "/");
}

}  // namespace orvex

namespace nlohmann {

orvex::ReportDetail adl_serializer<orvex::ReportDetail>::from_json(const json& value) {
  using namespace orvex;
  json_field::requireObject(value, "report detail");
  // The date is decoded before the initializer so that decodeDate's error can be rethrown with the
  // key's name.
  const json* createdAt = json_field::find(value, "createdAt");
  if (!createdAt) throw DecodingError("missing value at key \"createdAt\"");
  platform::Instant created;
  try {
    created = APIClient::decodeDate(*createdAt);
  } catch (const DecodingError& error) {
    throw DecodingError(std::string(error.what()) + " at key \"createdAt\"");
  }
  const json* media = json_field::find(value, "media");
  if (!media) throw DecodingError("missing value at key \"media\"");
  // A media value that is not an object, such as an array, fails here instead of giving an empty
  // map; an empty object is accepted and gives a detail without files.
  if (!media->is_object()) throw DecodingError("expected an object at key \"media\"");
  std::map<std::string, platform::URL> files;
  // The value from items() is not used: each role is read again through json_field::url, so it is
  // checked by the same rule as the other URL fields, and one URL that does not parse fails the
  // whole record.
  for (const auto& [role, url] : media->items()) {
    (void)url;
    files.emplace(role, json_field::url(*media, role));
  }
  // Designated initializers run in declaration order, so the fields are read from id down to
  // isCreator, and the first one that fails throws.
  return ReportDetail{
      .id = json_field::text(value, "id"),
      .kind = json_field::text(value, "kind"),
      .title = json_field::text(value, "title"),
      .status = json_field::text(value, "status"),
      .createdAt = created,
      .durationMs = json_field::optionalInteger(value, "durationMs"),
      .pageUrl = json_field::optionalText(value, "pageUrl"),
      .description = json_field::optionalText(value, "description"),
      .consoleErrors = json_field::optionalInteger(value, "consoleErrors"),
      .failedRequests = json_field::optionalInteger(value, "failedRequests"),
      .thumbnailUrl = json_field::optionalURL(value, "thumbnailUrl"),
      .shareUrl = json_field::url(value, "shareUrl"),
      .media = std::move(files),
      .ai = optionalRecord<ReportDetail::AI>(value, "ai"),
      .createdBy = optionalRecord<ReportDetail::Person>(value, "createdBy"),
      .isCreator = json_field::optionalBoolean(value, "isCreator"),
  };
}

}  // namespace nlohmann
