/*
 * Encodes the body of the create-recording request into its snake_case wire form. Optional fields
 * are written only when set. Files become a nested object keyed by role, each entry encoded by the
 * File overload.
 */
#include "kit/drafts/new_recording.hpp"

#include <nlohmann/json.hpp>

namespace orvex {

void to_json(nlohmann::json& json, const NewRecording::File& file) {
  json = nlohmann::json::object();
  json["content_type"] = file.contentType;
  // Left out for a file still growing, such as a live video, so the service gets no size for it.
  if (file.size) json["size"] = *file.size;
}

void to_json(nlohmann::json& json, const NewRecording& recording) {
  json = nlohmann::json::object();
  json["workspace"] = recording.workspace;
  json["kind"] = recording.kind;
  json["title"] = recording.title;
  json["description"] = recording.description;
  if (recording.folder) json["folder"] = *recording.folder;
  if (recording.visibility) json["visibility"] = *recording.visibility;
  json["page_url"] = recording.pageUrl;
  json["page_title"] = recording.pageTitle;
  if (recording.durationMs) json["duration_ms"] = *recording.durationMs;
  nlohmann::json files = nlohmann::json::object();
  // Roles come out in the map's sorted key order; each File is encoded by the overload above.
  for (const auto& [role, file] : recording.files) files[role] = file;
  json["files"] = std::move(files);
  json["client"] = recording.client;
  if (recording.streaming) json["streaming"] = *recording.streaming;
}

}  // namespace orvex
