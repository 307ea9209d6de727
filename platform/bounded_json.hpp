#pragma once

#include <iterator>
#include <nlohmann/json.hpp>

namespace orvex::platform {

// The deepest nesting of arrays and objects accepted in JSON that comes from outside. Copying,
// serialising and walking a document recurse once per level, so a crafted document nested a
// million levels deep would overflow the stack; real messages, replies and files are a few
// levels deep. Code that walks parsed JSON may recurse this deep and no deeper.
inline constexpr int maxJSONDepth = 512;

// Parses the JSON text in [first, last) as `Json` (nlohmann::json or ordered_json) without
// throwing. Returns a discarded value (is_discarded()) when the text is not JSON or nests arrays
// and objects more than maxJSONDepth levels deep: a document that is too deep is malformed, and
// no value of it is built.
template <class Json = nlohmann::json, class InputIterator>
Json parseBoundedJSON(InputIterator first, InputIterator last) {
  bool tooDeep = false;
  Json document = Json::parse(
      first, last,
      [&tooDeep](int depth, typename Json::parse_event_t event, Json&) {
        // `depth` is the number of containers around the one that starts.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= maxJSONDepth) {
          tooDeep = true;
        }
        return !tooDeep;
      },
      /*allow_exceptions=*/false);
  if (tooDeep) return Json(Json::value_t::discarded);
  return document;
}

// The same for a whole container of characters or bytes (std::string, std::string_view, Bytes).
template <class Json = nlohmann::json, class Text>
Json parseBoundedJSON(const Text& text) {
  return parseBoundedJSON<Json>(std::begin(text), std::end(text));
}

}  // namespace orvex::platform
