/*
 * Compares recording links field by field and decodes one by value. The four required keys are
 * read in order, and the struct is built only after all of them have succeeded.
 */
#include "kit/service/recording_link.hpp"

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/text_equality.hpp"

namespace orvex {

bool RecordingLink::operator==(const RecordingLink& other) const {
  using text_equality::same;
  return same(id, other.id) && same(title, other.title) && same(workspace, other.workspace) &&
         url == other.url;
}

}  // namespace orvex

namespace nlohmann {

orvex::RecordingLink adl_serializer<orvex::RecordingLink>::from_json(const json& value) {
  using namespace orvex;
  json_field::requireObject(value, "recording link");
  std::string id = json_field::text(value, "id");
  std::string title = json_field::text(value, "title");
  std::string workspace = json_field::text(value, "workspace");
  platform::URL url = json_field::url(value, "url");
  // Every field is read into a local before the struct exists, so a failing key throws before any
  // RecordingLink is made; the locals are then moved in.
  return RecordingLink{std::move(id), std::move(title), std::move(workspace), std::move(url)};
}

}  // namespace nlohmann
