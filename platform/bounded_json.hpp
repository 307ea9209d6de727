#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvex::platform {

// The deepest nesting of arrays and objects accepted in JSON that comes from outside. Copying,
// serialising and walking a document recurse once per level, so a crafted document nested a
// million levels deep would overflow the stack; real messages, replies and files are a few
// levels deep. Code that walks parsed JSON may recurse this deep and no deeper.
inline constexpr int maxJSONDepth = 512;

namespace detail {

// Whether an object type keeps its members in the order they came (nlohmann::ordered_json's).
template <class Object>
struct KeepsKeyOrder : std::false_type {};
template <class Key, class T, class Less, class Allocator>
struct KeepsKeyOrder<nlohmann::ordered_map<Key, T, Less, Allocator>> : std::true_type {};

// Builds the value of a document from the library's parse events, as its own parse does, and
// stops the parse at the first array or object that would open more than maxJSONDepth levels
// deep. Each event costs constant time (a key: one lookup in a tree of its object's members),
// so reading is linear in the text. (The library's parse with a callback would do for the limit,
// but it searches the enclosing container again after every object or array that closes, which
// makes many siblings cost their count squared.)
//
// An object that keeps key order is a vector of members that finds a key by searching them all,
// and that copies every member whole (its key is const) each time it grows; filled member by
// member, an object of many keys would cost their count squared. So the members of an open
// object of that kind are gathered in a vector of movable pairs, with an index by key once there
// are more than a few, and moved into the object in one go when it ends.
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
  bool start_object(std::size_t) {
    if (!open(Json::value_t::object)) return false;
    if constexpr (keepsKeyOrder) objects_.emplace_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_object() {
    if constexpr (keepsKeyOrder) {
      auto& object = open_.back()->template get_ref<typename Json::object_t&>();
      std::vector<std::pair<string_t, Json>>& members = objects_.back().members;
      object.reserve(members.size());
      for (auto& [name, value] : members) object.emplace_back(std::move(name), std::move(value));
      objects_.pop_back();
    }
    return close();
  }
  bool end_array() { return close(); }
  // A later member with the same key replaces the earlier one, in the earlier one's place.
  bool key(string_t& name) {
    if constexpr (keepsKeyOrder) {
      member_ = &objects_.back().member(name);
    } else {
      member_ = &(*open_.back())[name];
    }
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

  static constexpr bool keepsKeyOrder = KeepsKeyOrder<typename Json::object_t>::value;

  // The members so far of an open object that keeps key order, in order.
  struct OpenObject {
    // Below this many members a key is looked for by going through them.
    static constexpr std::size_t searched = 8;

    // Orders positions in `members` by the key there; a key can be looked up directly.
    struct ByKey {
      using is_transparent = void;
      const std::vector<std::pair<string_t, Json>>* members;
      bool operator()(std::size_t a, std::size_t b) const {
        return (*members)[a].first < (*members)[b].first;
      }
      bool operator()(std::size_t a, const string_t& key) const {
        return (*members)[a].first < key;
      }
      bool operator()(const string_t& key, std::size_t b) const {
        return key < (*members)[b].first;
      }
    };

    OpenObject() : index(ByKey{&members}) {}
    OpenObject(const OpenObject&) = delete;
    OpenObject& operator=(const OpenObject&) = delete;

    // The value of the member named `name`, added last if there is none yet.
    Json& member(const string_t& name) {
      std::size_t at = members.size();
      if (index.empty()) {
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (members[i].first == name) {
            at = i;
            break;
          }
        }
      } else if (auto found = index.find(name); found != index.end()) {
        at = *found;
      }
      if (at == members.size()) {
        members.emplace_back(name, Json());
        if (!index.empty()) {
          index.insert(at);
        } else if (members.size() > searched) {
          for (std::size_t i = 0; i < members.size(); ++i) index.insert(i);
        }
      }
      return members[at].second;
    }

    std::vector<std::pair<string_t, Json>> members;
    // Positions in `members`, once there are more than `searched`. A tree rather than a hash
    // table, so that no choice of keys can make lookups slow.
    std::set<std::size_t, ByKey> index;
  };

  Json& root_;
  // The arrays and objects that have begun and not ended, outermost first. Each lives in its
  // parent, which takes no new element until it ends, so the pointers stay valid.
  std::vector<Json*> open_;
  // The open objects that keep key order, outermost first. A deque, since each index refers to
  // its own object's members and so must not move. (Nothing for other value types.)
  struct None {};
  [[no_unique_address]] std::conditional_t<keepsKeyOrder, std::deque<OpenObject>, None> objects_;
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
