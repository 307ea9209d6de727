/*
 * Compares LiveUploadState values and converts them to and from "draft.json". Encoding writes
 * every field and adds logs only when it is set. Decoding checks that the value is an object, then
 * reads each key strictly through json_fields, validating shareURL as a URL.
 */
#include "kit/drafts/live_upload_state.hpp"

#include "kit/drafts/json_fields.hpp"
#include "platform/unicode.hpp"

namespace orvex {

bool LiveUploadState::operator==(const LiveUploadState& other) const {
  using platform::canonicallyEqual;
  // Ids compare by canonical equivalence, but the share URL compares byte for byte.
  return canonicallyEqual(recordingId, other.recordingId) && shareURL == other.shareURL &&
         upload == other.upload && logs == other.logs &&
         canonicallyEqual(workspaceId, other.workspaceId);
}

void to_json(nlohmann::json& json, const LiveUploadState& state) {
  json = nlohmann::json::object();
  json["recordingId"] = state.recordingId;
  json["shareURL"] = state.shareURL;
  json["upload"] = state.upload;
  // An absent slot is left out rather than written as null; on decoding, both forms read back as
  // absent.
  if (state.logs) json["logs"] = *state.logs;
  json["workspaceId"] = state.workspaceId;
}

void from_json(const nlohmann::json& json, LiveUploadState& state) {
  using namespace json_fields;
  // "live" is the name the error uses if the value is not an object.
  object(json, "live");
  state.recordingId = requiredText(json, "recordingId");
  state.shareURL = requiredUrl(json, "shareURL");
  state.upload = requiredRecord<UploadSlot>(json, "upload");
  // Assigned even when absent, so a reused state loses any earlier logs slot.
  state.logs = optionalRecord<UploadSlot>(json, "logs");
  state.workspaceId = requiredText(json, "workspaceId");
}

}  // namespace orvex
