#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace orvex {

// One upload target that the service granted. The URL itself grants access to the upload, so
// it is kept out of logs and error messages.
struct UploadSlot {
  // Absolute URL that the chunk requests go to, as the service wrote it.
  std::string url;
  // Bytes per chunk as granted; the chunk upload treats values below 1 as 1.
  std::int64_t chunkBytes = 0;

  // URLs compare by their text, numbers by value.
  bool operator==(const UploadSlot&) const = default;
};

// Whether `text` may serve as an upload target: an absolute http or https URL with a host.
// Slot URLs come from the service or from "draft.json" and become request targets, so other
// schemes and relative references are refused wherever a slot is read or used.
bool isUploadURL(std::string_view text);

// "draft.json" form: {"url": text, "chunkBytes": integer}. Decoding throws DraftCodingError
// when a key is missing, null or of the wrong type, the URL is not one that isUploadURL accepts
// or the number is not an integer that fits in 64 bits.
void to_json(nlohmann::json& json, const UploadSlot& slot);
void from_json(const nlohmann::json& json, UploadSlot& slot);

}  // namespace orvex
