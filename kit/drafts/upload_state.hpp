#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/drafts/upload_form.hpp"
#include "kit/drafts/upload_slot.hpp"

namespace orvex {

// The persisted upload of a finished draft, written into the draft when the recording is
// created on the service and after each file that completes.
struct UploadState {
  // The service's identifier of the recording.
  std::string recordingId;
  // The recording's share link.
  std::string shareURL;
  // One upload target per file role ("video", "image", "logs").
  std::map<std::string, UploadSlot> uploads;
  // The roles whose files are completely uploaded, in the order they completed.
  std::vector<std::string> done;
  // The form that the upload was started with.
  UploadForm form;

  // Field by field: texts (role names included) by canonical equivalence, the URL by its text.
  bool operator==(const UploadState& other) const;
};

// Whether an interrupted upload can be resumed with the form it was started with: true exactly
// when `upload` is present, `finalExists` is true, `form` is present and equals `upload->form`.
bool canRetry(const std::optional<UploadState>& upload, bool finalExists,
              const std::optional<UploadForm>& form);

// "draft.json" form: an object with all five keys, always written and all required.
// Decoding throws DraftCodingError as the records inside it do.
void to_json(nlohmann::json& json, const UploadState& state);
void from_json(const nlohmann::json& json, UploadState& state);

}  // namespace orvex
