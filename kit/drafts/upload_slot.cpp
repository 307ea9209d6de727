#include "kit/drafts/upload_slot.hpp"

#include "kit/drafts/json_fields.hpp"

namespace orvex {

void to_json(nlohmann::json& json, const UploadSlot& slot) {
  json = nlohmann::json{{"url", slot.url}, {"chunkBytes", slot.chunkBytes}};
}

void from_json(const nlohmann::json& json, UploadSlot& slot) {
  using namespace json_fields;
  object(json, "upload slot");
  slot.url = requiredUrl(json, "url");
  slot.chunkBytes = requiredInteger(json, "chunkBytes");
}

}  // namespace orvex
