/*
 * Strict readers turn members of a decoded JSON object into C++ values, and a renamer rewrites
 * snake_case object keys to lowerCamelCase before records are read. Each required reader goes
 * through find, then required, then one as* converter. Each optional reader calls find first and
 * returns no value when it gives nullptr, so a null member counts as absent in both kinds.
 * Problems found here are thrown as DecodingError, and no reader turns one JSON type into another.
 */
#include "OrvexCore/json_decoding.hpp"

#include <cmath>

namespace orvex {
namespace json_field {
namespace {

// Builds the message as problem then key: key "title" with "expected text" gives: expected text at
// key "title".
[[noreturn]] void fail(std::string_view key, std::string_view problem) {
  throw DecodingError(std::string(problem) + " at key \"" + std::string(key) + "\"");
}

// An absent member, a null member and a lookup on a value that is not an object all report
// "missing value", because find returns nullptr for each.
const nlohmann::json& required(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = find(object, key);
  if (!value) fail(key, "missing value");
  return *value;
}

std::string asText(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) fail(key, "expected text");
  return value.get<std::string>();
}

std::int64_t asInteger(const nlohmann::json& value, std::string_view key) {
  // is_number_integer() holds for unsigned numbers too, so the unsigned range is checked first.
  if (value.is_number_unsigned()) {
    auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(INT64_MAX)) fail(key, "integer out of range");
    return static_cast<std::int64_t>(unsignedValue);
  }
  // Only signed values reach here, and they fit by construction, so no range check is needed.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  // A float is taken only when it is finite and whole and lies inside the signed range: 3.0 gives
  // 3, while 1.5 and 9.3e18 fail; -2^63 itself is accepted.
  if (value.is_number_float()) {
    double number = value.get<double>();
    // 2^63 is exactly representable, so the upper bound is exclusive.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0) {
      return static_cast<std::int64_t>(number);
    }
    fail(key, "expected a whole number");
  }
  fail(key, "expected an integer");
}

platform::URL asURL(const nlohmann::json& value, std::string_view key) {
  auto url = platform::URL::parse(asText(value, key));
  if (!url) fail(key, "invalid URL");
  return *url;
}

std::vector<std::string> asTexts(const nlohmann::json& value, std::string_view key) {
  if (!value.is_array()) fail(key, "expected an array of text");
  std::vector<std::string> out;
  out.reserve(value.size());
  // Elements are read under the array's own key, so one non-string element fails the whole array
  // with that key in the message.
  for (const auto& element : value) out.push_back(asText(element, key));
  return out;
}

}  // namespace

const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

void requireObject(const nlohmann::json& value, std::string_view what) {
  if (!value.is_object()) throw DecodingError("expected an object for " + std::string(what));
}

std::string text(const nlohmann::json& object, std::string_view key) {
  return asText(required(object, key), key);
}

std::int64_t integer(const nlohmann::json& object, std::string_view key) {
  return asInteger(required(object, key), key);
}

bool boolean(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& value = required(object, key);
  if (!value.is_boolean()) fail(key, "expected true or false");
  return value.get<bool>();
}

platform::URL url(const nlohmann::json& object, std::string_view key) {
  return asURL(required(object, key), key);
}

std::vector<std::string> texts(const nlohmann::json& object, std::string_view key) {
  return asTexts(required(object, key), key);
}

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = find(object, key);
  if (!value) return std::nullopt;
  return asText(*value, key);
}

std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = find(object, key);
  if (!value) return std::nullopt;
  return asInteger(*value, key);
}

std::optional<bool> optionalBoolean(const nlohmann::json& object, std::string_view key) {
  // Checks presence itself, then lets boolean look the key up again, so a wrong type is reported
  // exactly as for a required field.
  if (!find(object, key)) return std::nullopt;
  return boolean(object, key);
}

std::optional<platform::URL> optionalURL(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = find(object, key);
  if (!value) return std::nullopt;
  return asURL(*value, key);
}

std::optional<std::vector<std::string>> optionalTexts(const nlohmann::json& object,
                                                      std::string_view key) {
  const nlohmann::json* value = find(object, key);
  if (!value) return std::nullopt;
  return asTexts(*value, key);
}

}  // namespace json_field

std::string camelCaseKey(std::string_view key) {
  // Leading and trailing underscores are kept; only the ones between words go.
  std::size_t first = key.find_first_not_of('_');
  // A key that is empty or made only of underscores is returned unchanged.
  if (first == std::string_view::npos) return std::string(key);
  std::size_t last = key.find_last_not_of('_');
  std::string out(key.substr(0, first));
  bool upperNext = false;
  // Example: "__created_at_" has first 2 and last 11, so "__" is copied, the loop gives
  // "createdAt" and the trailing "_" is appended. "a__b" gives "aB", and a "_" before anything but
  // a lower-case letter is just dropped: "a_1" gives "a1".
  for (std::size_t i = first; i <= last; ++i) {
    char c = key[i];
    if (c == '_') {
      upperNext = true;
      continue;
    }
    if (upperNext && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upperNext = false;
    out.push_back(c);
  }
  out.append(key.substr(last + 1));
  return out;
}

nlohmann::json convertFromSnakeCase(const nlohmann::json& value) {
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(convertFromSnakeCase(element));
    return out;
  }
  if (!value.is_object()) return value;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, member] : value.items()) {
    // Only keys are renamed; string values stay as written. Two keys that rename to the same name
    // become one member, and the one iterated later overwrites the earlier.
    out[camelCaseKey(key)] = convertFromSnakeCase(member);
  }
  return out;
}

}  // namespace orvex
