#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/drafts/seconds_range.hpp"
#include "kit/recording/mark.hpp"

namespace orvex {

// The user's metadata for an upload. All fields may be changed.
struct UploadForm {
  std::string workspaceId;
  std::optional<std::string> folderId;
  // Passed to the service unchanged.
  std::optional<std::string> visibility;
  std::string title;
  std::string description;
  // The part of the video to keep.
  std::optional<SecondsRange> trim;
  // Parts of the video to cut out.
  std::optional<std::vector<SecondsRange>> cuts;
  // Screenshot annotations, carried unchanged.
  std::optional<std::vector<Mark>> marks;

  // Field by field: texts by canonical equivalence, numbers by value, optionals equal when both
  // are absent or both present and equal, marks with the equality of Mark.
  bool operator==(const UploadForm& other) const;
};

// "draft.json" form: an object with the field names as keys; absent optionals are left out.
// Decoding throws DraftCodingError when a required key is missing, null or of the wrong type,
// or an optional key is of the wrong type; missing or null optionals decode as absent.
void to_json(nlohmann::json& json, const UploadForm& form);
void from_json(const nlohmann::json& json, UploadForm& form);

}  // namespace orvex
