#pragma once

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace orvex::platform {

// The deepest nesting of arrays and objects accepted in JSON that comes from outside. Copying,
// serialising and walking a document recurse once per level, so a crafted document nested a
// million levels deep would overflow the stack; real messages, replies and files are a few
// levels deep. Code that walks parsed JSON may recurse this deep and no deeper.
inline constexpr int maxJSONDepth = 512;

namespace detail {

// Builds the value of a document from the library's parse events, as its own parse does, and
// stops the parse at the first array or object that would open more than maxJSONDepth levels
// deep. Each event costs constant time, so reading is linear in the text. (The library's
// parse with a callback would do for the limit, but it searches the enclosing container again
// after every object or array that closes, which makes many siblings cost their count squared.)
template <class Json>
class BoundedJSONBuilder {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  explicit BoundedJSONBuilder(Json& root) : root_(root) {}

  bool null() { return add(nullptr); }
  bool boolean(bool value) { return add(value); }
  bool number_integer(number_integer_t value) { return add(value); }
  bool number_unsigned(number_unsigned_t value) { return add(value); }
  bool number_float(number_float_t value, const string_t&) { return add(value); }
  bool string(string_t& value) { return add(value); }
  bool binary(binary_t& value) { return add(std::move(value)); }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // A later member with the same key replaces the earlier one, in the earlier one's place.
  bool key(string_t& name) {
    member_ = &(*open_.back())[name];
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool open(typename Json::value_t type) {
    if (open_.size() >= static_cast<std::size_t>(maxJSONDepth)) return false;
    open_.push_back(place(type));
    return true;
  }
  template <class Value>
  bool add(Value&& value) {
    place(std::forward<Value>(value));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  // Puts a value where the parse stands: the whole document, the next element of the
  // innermost array, or the member whose key came last. Returns where it went.
  template <class Value>
  Json* place(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& container = *open_.back();
    if (container.is_array()) return &container.emplace_back(std::forward<Value>(value));
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  Json& root_;
  // The arrays and objects that have begun and not ended, outermost first. Each lives in its
  // parent, which takes no new element until it ends, so the pointers stay valid.
  std::vector<Json*> open_;
  Json* member_ = nullptr;
};

}  // namespace detail

// Parses the JSON text in [first, last) as `Json` (nlohmann::json or ordered_json) without
// throwing, in time linear in the text. Returns a discarded value (is_discarded()) when the text
// is not JSON or nests arrays and objects more than maxJSONDepth levels deep: a document that is
// too deep is malformed, and no value of it is built. Otherwise the value is the one that
// Json::parse gives for the same text.
template <class Json = nlohmann::json, class InputIterator>
Json parseBoundedJSON(InputIterator first, InputIterator last) {
  Json document;
  detail::BoundedJSONBuilder<Json> builder(document);
  if (!Json::sax_parse(first, last, &builder)) return Json(Json::value_t::discarded);
  return document;
}

// The same for a whole container of characters or bytes (std::string, std::string_view, Bytes).
template <class Json = nlohmann::json, class Text>
Json parseBoundedJSON(const Text& text) {
  return parseBoundedJSON<Json>(std::begin(text), std::end(text));
}

}  // namespace orvex::platform
