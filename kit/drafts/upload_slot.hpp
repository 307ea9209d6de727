#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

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

// "draft.json" form: {"url": text, "chunkBytes": integer}. Decoding throws DraftCodingError
// when a key is missing, null or of the wrong type, the URL does not parse or the number is not
// an integer that fits in 64 bits.
void to_json(nlohmann::json& json, const UploadSlot& slot);
void from_json(const nlohmann::json& json, UploadSlot& slot);

}  // namespace orvex
