/*
 * Strict readers that pull typed fields out of parsed "draft.json" records and throw a decoding
 * DraftCodingError when a field is absent or of the wrong shape. Lookup comes first: a missing key
 * and a key holding null both count as absent, and the required readers build on that. The
 * single-value checks (text, number, integer, url) then validate what the lookup found. Decoders
 * call object on the record first, then one reader per key.
 */
#include "kit/drafts/json_fields.hpp"

#include <cmath>
#include <limits>

#include "platform/url.hpp"

namespace orvex::json_fields {

void fail(std::string_view key, std::string_view fault) {
  // The message names only the key and the fault, never the value; key "title" with fault "is
  // missing" gives: draft.json: "title" is missing.
  throw DraftCodingError(DraftCodingError::Kind::decoding,
                         "draft.json: \"" + std::string(key) + "\" " + std::string(fault));
}

const nlohmann::json& object(const nlohmann::json& json, std::string_view what) {
  // Here `what` names the record, not a key. The same reference is returned so a caller can check
  // and use the object in one expression.
  if (!json.is_object()) fail(what, "is not an object");
  return json;
}

const nlohmann::json* optionalValue(const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  // A null is treated as missing, so an optional field written as null decodes as absent, and a
  // required one fails with "is missing".
  if (found == object.end() || found->is_null()) return nullptr;
  // Points into `object`, so it stays valid only while that JSON value is alive and unchanged.
  return &*found;
}

const nlohmann::json& requiredValue(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = optionalValue(object, key);
  if (value == nullptr) fail(key, "is missing");
  return *value;
}

std::string text(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) fail(key, "is not a text");
  return value.get<std::string>();
}

double number(const nlohmann::json& value, std::string_view key) {
  if (!value.is_number()) fail(key, "is not a number");
  return value.get<double>();
}

std::int64_t integer(const nlohmann::json& value, std::string_view key) {
  // The library stores non-negative integers as unsigned, so those are read here and any value
  // above the signed maximum is refused (for example 2^63).
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(key, "does not fit in 64 bits");
    }
    return static_cast<std::int64_t>(n);
  }
  // Negative integers arrive in this signed branch.
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // A number written with a fraction or exponent still counts when its value is whole.
    double d = value.get<double>();
    // 2^63 is exact as a double, but the signed maximum is not and would round up to it. The upper
    // test is therefore ">= limit", while -2^63 itself passes.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // NaN and infinities fail here, and so does 2.5, since trunc gives 2. A value like 4.0 passes.
    if (!std::isfinite(d) || std::trunc(d) != d) fail(key, "is not an integer");
    if (d < -limit || d >= limit) fail(key, "does not fit in 64 bits");
    return static_cast<std::int64_t>(d);
  }
  // Reached for strings, booleans, arrays and objects. Because fail never returns, the function
  // needs no return after it.
  fail(key, "is not a number");
}

std::string url(const nlohmann::json& value, std::string_view key) {
  std::string s = text(value, key);
  // The parse only validates; the caller gets the text exactly as stored, not a normalized form.
  if (!platform::URL::parse(s)) fail(key, "is not a URL");
  return s;
}

std::string requiredText(const nlohmann::json& object, std::string_view key) {
  return text(requiredValue(object, key), key);
}

std::optional<std::string> optionalText(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = optionalValue(object, key);
  if (value == nullptr) return std::nullopt;
  // A key that is present but holds a non-text value fails instead of yielding nullopt.
  return text(*value, key);
}

std::string requiredUrl(const nlohmann::json& object, std::string_view key) {
  return url(requiredValue(object, key), key);
}

std::int64_t requiredInteger(const nlohmann::json& object, std::string_view key) {
  return integer(requiredValue(object, key), key);
}

}  // namespace orvex::json_fields
