/*
 * Decodes the service's reply to creating a recording into its id, share URL and one upload slot
 * per role. It throws DecodingError at the first missing, mistyped or invalid field, so a partly
 * read reply is never returned.
 */
#include "kit/drafts/created_recording.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"

namespace orvex {

CreatedRecording CreatedRecording::decode(const nlohmann::json& json) {
  json_field::requireObject(json, "created recording");
  std::string id = json_field::text(json, "id");
  platform::URL shareUrl = json_field::url(json, "shareUrl");
  const nlohmann::json* uploads = json_field::find(json, "uploads");
  // An empty "uploads" object is accepted and yields no slots.
  if (!uploads || !uploads->is_object())
    throw DecodingError("expected an object at key \"uploads\"");
  std::map<std::string, UploadSlot> slots;
  for (const auto& [role, value] : uploads->items()) {
    json_field::requireObject(value, "upload slot");
    UploadSlot slot;
    slot.url = json_field::text(value, "url");
    // The URL is checked before the slot is stored, so every slot returned has an absolute http or
    // https URL.
    if (!isUploadURL(slot.url)) {
      // The URL itself grants the upload, so the message names the role, never the URL.
      throw DecodingError("upload slot \"" + role + "\" is not an absolute http or https URL");
    }
    slot.chunkBytes = json_field::integer(value, "chunkBytes");
    slots.emplace(role, std::move(slot));
  }
  return CreatedRecording(std::move(id), std::move(shareUrl), std::move(slots));
}

}  // namespace orvex
