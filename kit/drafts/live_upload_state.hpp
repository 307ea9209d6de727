#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "kit/drafts/upload_slot.hpp"

namespace orvex {

// The state of a recording that uploads while it is being recorded.
struct LiveUploadState {
  std::string recordingId;
  std::string shareURL;
  // Target of the growing video file.
  UploadSlot upload;
  // Target of the log bundle, when the service granted one; may be changed.
  std::optional<UploadSlot> logs;
  // The workspace the live recording was created in.
  std::string workspaceId;

  // Field by field: texts by canonical equivalence, the URL by its text.
  bool operator==(const LiveUploadState& other) const;
};

// "draft.json" form: an object with the field names as keys; "logs" is left out when absent and
// optional when decoding, every other key is required. Throws DraftCodingError as above.
void to_json(nlohmann::json& json, const LiveUploadState& state);
void from_json(const nlohmann::json& json, LiveUploadState& state);

}  // namespace orvex
