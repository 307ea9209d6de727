#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url.hpp"

namespace orvex {

// A JSON value that does not have the shape a record requires. The message names the key that
// failed and why.
class DecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Strict readers for the fields of records received from outside. Each one throws DecodingError
// naming `key` when the value is missing, null (for a required field) or of another type; none of
// them converts between types.
namespace json_field {

// The object member `key`, or nullptr when the key is absent or its value is null.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key);

// Requires `value` to be a JSON object (the record itself).
void requireObject(const nlohmann::json& value, std::string_view what);

// A JSON string.
std::string text(const nlohmann::json& object, std::string_view key);
// A JSON number whose value is a whole number within the 64-bit signed range (3 and 3.0 are read,
// 1.5 and 2^63 are refused).
std::int64_t integer(const nlohmann::json& object, std::string_view key);
// JSON true or false.
bool boolean(const nlohmann::json& object, std::string_view key);
// A JSON string that parses as a URL (empty text does not).
platform::URL url(const nlohmann::json& object, std::string_view key);
// A JSON array of strings.
std::vector<std::string> texts(const nlohmann::json& object, std::string_view key);

// The same readers for optional fields: absent or null gives no value, any other wrong type
// still throws.
std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBoolean(const nlohmann::json& object, std::string_view key);
std::optional<platform::URL> optionalURL(const nlohmann::json& object, std::string_view key);
std::optional<std::vector<std::string>> optionalTexts(const nlohmann::json& object,
                                                      std::string_view key);

// The element values of the required array `key`, each decoded by `T`'s from_json; the first
// failing element fails the whole list.
template <class T>
std::vector<T> records(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = find(object, key);
  if (!value) throw DecodingError("missing value for key \"" + std::string(key) + "\"");
  if (!value->is_array())
    throw DecodingError("expected an array at key \"" + std::string(key) + "\"");
  std::vector<T> out;
  out.reserve(value->size());
  for (const auto& element : *value) out.push_back(element.get<T>());
  return out;
}

// Like `records`, for an optional array: absent or null gives no value.
template <class T>
std::optional<std::vector<T>> optionalRecords(const nlohmann::json& object, std::string_view key) {
  if (!find(object, key)) return std::nullopt;
  return records<T>(object, key);
}

}  // namespace json_field

// Renames every object key, at every depth, from snake_case to lowerCamelCase: each "_" between
// words is removed and the letter after it upper-cased ("created_at" becomes "createdAt"); leading
// and trailing "_" stay, and keys without "_" are left as they are.
nlohmann::json convertFromSnakeCase(const nlohmann::json& value);

// The lowerCamelCase form of one snake_case key, as convertFromSnakeCase renames it.
std::string camelCaseKey(std::string_view key);

}  // namespace orvex
