#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "kit/drafts/upload_slot.hpp"
#include "platform/url.hpp"

namespace orvex {

// The service's reply to creating a recording: its identifier, its share link and one upload
// slot per announced file. Only ever decoded.
class CreatedRecording {
 public:
  // Reads the reply with its keys already converted from snake_case (the wire's "share_url" and
  // "chunk_bytes" arrive as "shareUrl" and "chunkBytes"): {"id": text, "shareUrl": URL text,
  // "uploads": {role: {"url": absolute http(s) URL text, "chunkBytes": integer}}}; other keys
  // are ignored. Throws DecodingError
  // when a required key is missing or mistyped, the share link does not parse, or a slot's URL is
  // not an absolute http or https URL (slot URLs become request targets).
  static CreatedRecording decode(const nlohmann::json& json);

  const std::string& id() const { return id_; }
  const platform::URL& shareUrl() const { return shareUrl_; }
  const std::map<std::string, UploadSlot>& uploads() const { return uploads_; }

 private:
  CreatedRecording(std::string id, platform::URL shareUrl,
                   std::map<std::string, UploadSlot> uploads)
      : id_(std::move(id)), shareUrl_(std::move(shareUrl)), uploads_(std::move(uploads)) {}

  std::string id_;
  platform::URL shareUrl_;
  std::map<std::string, UploadSlot> uploads_;
};

}  // namespace orvex
