#pragma once

// Strict readers of JSON fields shared by the draft records' decoders. Each throws
// DraftCodingError naming the key (never its value) when the field is not as the record needs.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/drafts/draft_coding_error.hpp"

namespace orvex::json_fields {

[[noreturn]] void fail(std::string_view key, std::string_view fault);

// The object itself; fails when `json` is not an object.
const nlohmann::json& object(const nlohmann::json& json, std::string_view what);

// The value under `key`, absent when the key is missing or null.
const nlohmann::json* optionalValue(const nlohmann::json& object, std::string_view key);
// The value under `key`; fails when it is missing or null.
const nlohmann::json& requiredValue(const nlohmann::json& object, std::string_view key);

std::string text(const nlohmann::json& value, std::string_view key);
double number(const nlohmann::json& value, std::string_view key);
// An integral number that fits in 64 signed bits (2.0 is integral, 1.5 is not).
std::int64_t integer(const nlohmann::json& value, std::string_view key);
// A text that parses as a URL; kept as written.
std::string url(const nlohmann::json& value, std::string_view key);

std::string requiredText(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key);
std::string requiredUrl(const nlohmann::json& object, std::string_view key);
std::int64_t requiredInteger(const nlohmann::json& object, std::string_view key);

// Decodes the value under `key` with the type's from_json, absent when missing or null.
template <typename T>
std::optional<T> optionalRecord(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = optionalValue(object, key);
  if (value == nullptr) return std::nullopt;
  return value->get<T>();
}

template <typename T>
T requiredRecord(const nlohmann::json& object, std::string_view key) {
  return requiredValue(object, key).get<T>();
}

// The JSON form of a record, built in a finished local value. Marks refuse numbers that are not
// finite by throwing from their to_json; a throw from inside the JSON library's converting
// constructor would leak the half-built value, so records that hold marks convert this way.
template <typename T>
nlohmann::json toJson(const T& value) {
  nlohmann::json json;
  to_json(json, value);
  return json;
}

}  // namespace orvex::json_fields
