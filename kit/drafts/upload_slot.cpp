/*
 * Decides whether a text may serve as an upload target, and maps UploadSlot to and from its
 * draft.json object, refusing any slot whose URL is not absolute http or https.
 */
#include "kit/drafts/upload_slot.hpp"

#include <strings.h>

#include <cstring>

#include "kit/drafts/json_fields.hpp"
#include "platform/url.hpp"

namespace orvex {

bool isUploadURL(std::string_view text) {
  auto url = platform::URL::parse(std::string(text));
  if (!url) return false;
  auto scheme = url->scheme();
  auto authority = url->authority();
  if (!scheme || !authority || authority->empty()) return false;
  // The length check comes first, so a scheme such as httpx cannot pass as a prefix match. Case is
  // ignored, so HTTPS is accepted.
  auto is = [&](const char* name) {
    return scheme->size() == std::strlen(name) &&
           ::strncasecmp(scheme->data(), name, scheme->size()) == 0;
  };
  return is("http") || is("https");
}

void to_json(nlohmann::json& json, const UploadSlot& slot) {
  json = nlohmann::json{{"url", slot.url}, {"chunkBytes", slot.chunkBytes}};
}

void from_json(const nlohmann::json& json, UploadSlot& slot) {
  using namespace json_fields;
  object(json, "upload slot");
  slot.url = requiredUrl(json, "url");
  if (!isUploadURL(slot.url)) fail("url", "is not an absolute http or https URL");
  slot.chunkBytes = requiredInteger(json, "chunkBytes");
}

}  // namespace orvex
