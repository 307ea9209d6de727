/*
 * Compares and decodes one item of the recordings list. from_json reads the required texts and the
 * creation date first, then the optional counts and the thumbnail, and throws DecodingError at the
 * first key that fails.
 */
#include "kit/service/recording_item.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/api_client.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool RecordingItem::operator==(const RecordingItem& other) const {
  using text_equality::same;
  // Texts go through text_equality::same and the other fields through their own ==; the && chain
  // stops at the first field that differs.
  return same(id, other.id) && same(kind, other.kind) && same(title, other.title) &&
         same(status, other.status) && createdAt == other.createdAt &&
         durationMs == other.durationMs && consoleErrors == other.consoleErrors &&
         failedRequests == other.failedRequests && thumbnailUrl == other.thumbnailUrl;
}

void from_json(const nlohmann::json& json, RecordingItem& item) {
  json_field::requireObject(json, "recording");
  item.id = json_field::text(json, "id");
  item.kind = json_field::text(json, "kind");
  item.title = json_field::text(json, "title");
  item.status = json_field::text(json, "status");
  // The date is looked up by hand because it goes through APIClient::decodeDate rather than a
  // json_field helper, so a missing key is reported here with the key's name.
  const nlohmann::json* createdAt = json_field::find(json, "createdAt");
  if (!createdAt) throw DecodingError("missing value at key \"createdAt\"");
  try {
    item.createdAt = APIClient::decodeDate(*createdAt);
  } catch (const DecodingError& error) {
    // decodeDate's message does not name the key, so it is rethrown with the key appended, in the
    // same form as the missing-key message.
    throw DecodingError(std::string(error.what()) + " at key \"createdAt\"");
  }
  item.durationMs = json_field::optionalInteger(json, "durationMs");
  item.consoleErrors = json_field::optionalInteger(json, "consoleErrors");
  item.failedRequests = json_field::optionalInteger(json, "failedRequests");
  item.thumbnailUrl = json_field::optionalURL(json, "thumbnailUrl");
}

}  // namespace orvex
