#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/url.hpp"

namespace orvex {

// One recording link of the user.
struct RecordingLink {
  std::string id;
  std::string title;
  std::string workspace;
  platform::URL url;

  // Field-wise; texts compare by canonical equivalence, the URL by its text.
  bool operator==(const RecordingLink& other) const;
};

}  // namespace orvex

namespace nlohmann {
// A URL has no empty value, so records holding one are decoded by value.
template <>
struct adl_serializer<orvex::RecordingLink> {
  // Reads {"id", "title", "workspace", "url"}, all required; "url" must parse as a URL. Throws
  // orvex::DecodingError naming the failing key.
  static orvex::RecordingLink from_json(const json& value);
};
}  // namespace nlohmann
