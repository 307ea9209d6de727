#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace orvex {

// The body of the request that creates a recording on the service. The uploader fills every
// field; it is only ever encoded.
struct NewRecording {
  // One file that the recording will receive.
  struct File {
    std::string contentType;
    // Bytes the file will have; unknown for a file that is still being written.
    std::optional<std::int64_t> size;
  };

  std::string workspace;
  // "video" or "screenshot".
  std::string kind;
  std::string title;
  std::string description;
  std::optional<std::string> folder;
  std::optional<std::string> visibility;
  std::string pageUrl;
  std::string pageTitle;
  std::optional<std::int64_t> durationMs;
  // One announced file per role ("video", "image", "logs").
  std::map<std::string, File> files;
  std::string client = "mac";
  // True for a recording that uploads while it is made.
  std::optional<bool> streaming;
};

// Wire form: {"workspace", "kind", "title", "description", "folder"?, "visibility"?, "page_url",
// "page_title", "duration_ms"?, "files": {role: {"content_type", "size"?}}, "client",
// "streaming"?}; absent optionals are left out, roles are written as given.
void to_json(nlohmann::json& json, const NewRecording::File& file);
void to_json(nlohmann::json& json, const NewRecording& recording);

}  // namespace orvex
