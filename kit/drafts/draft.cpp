/*
 * Converts drafts to and from "draft.json" text. `encodeDraft` builds the JSON with `to_json`,
 * then refuses non-finite numbers and invalid UTF-8 so that no partial text is returned.
 * `decodeDraftOrThrow` parses with `platform::parseBoundedJSON` and fills the draft through
 * `from_json` and the json_fields helpers. It reports library exceptions as DraftCodingError.
 * `decodeDraft` turns any such error into an absent result.
 */
#include "kit/drafts/draft.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "kit/drafts/json_fields.hpp"
#include "platform/bounded_json.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

// The JSON library would write NaN and infinity as null, which would read back as a different
// draft or not at all; refuse the whole draft instead.
bool allNumbersFinite(const nlohmann::json& json) {
  // Only floating-point numbers can be non-finite. Integers, strings, booleans and null pass, and
  // iterating an object visits its values.
  switch (json.type()) {
    case nlohmann::json::value_t::number_float:
      return std::isfinite(json.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      for (const auto& element : json) {
        if (!allNumbersFinite(element)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

std::optional<DraftKind> draftKindFromRawValue(std::string_view text) {
  if (text == "video") return DraftKind::video;
  if (text == "screenshot") return DraftKind::screenshot;
  return std::nullopt;
}

std::string_view rawValue(DraftKind kind) {
  // Every kind other than screenshot is written as "video".
  return kind == DraftKind::screenshot ? "screenshot" : "video";
}

bool Draft::operator==(const Draft& other) const {
  using platform::canonicallyEqual;
  return id == other.id && createdAt == other.createdAt && kind == other.kind &&
         canonicallyEqual(title, other.title) && canonicallyEqual(sourceName, other.sourceName) &&
         durationMs == other.durationMs && upload == other.upload && live == other.live;
}

void to_json(nlohmann::json& json, const Draft& draft) {
  json = nlohmann::json::object();
  json["id"] = draft.id.string();
  json["createdAt"] = draft.createdAt;
  json["kind"] = rawValue(draft.kind);
  json["title"] = draft.title;
  json["sourceName"] = draft.sourceName;
  json["durationMs"] = draft.durationMs;
  // The upload state goes through `json_fields::toJson` rather than an implicit conversion.
  if (draft.upload) json["upload"] = json_fields::toJson(*draft.upload);
  if (draft.live) json["live"] = *draft.live;
}

void from_json(const nlohmann::json& json, Draft& draft) {
  using namespace json_fields;
  // The object check runs first, so every key lookup below works on an object.
  object(json, "draft");
  auto id = platform::Uuid::parse(requiredText(json, "id"));
  if (!id) fail("id", "is not a UUID");
  draft.id = *id;
  draft.createdAt = number(requiredValue(json, "createdAt"), "createdAt");
  // Video is set before the optional "kind" is read, so a draft without one decodes as video.
  draft.kind = DraftKind::video;
  if (auto kind = optionalText(json, "kind")) {
    auto known = draftKindFromRawValue(*kind);
    if (!known) fail("kind", "is neither video nor screenshot");
    draft.kind = *known;
  }
  draft.title = requiredText(json, "title");
  draft.sourceName = requiredText(json, "sourceName");
  draft.durationMs = requiredInteger(json, "durationMs");
  draft.upload = optionalRecord<UploadState>(json, "upload");
  draft.live = optionalRecord<LiveUploadState>(json, "live");
}

std::string encodeDraft(const Draft& draft) {
  nlohmann::json json;
  try {
    to_json(json, draft);
  } catch (const nlohmann::json::exception&) {
    // Marks refuse numbers that are not finite while they are converted.
    throw DraftCodingError(DraftCodingError::Kind::encoding,
                           "draft.json: a number in the draft is not finite");
  }
  // Conversion can store a non-finite double without throwing. A NaN `createdAt` is an example:
  // `dump` would write it as null, and the text would no longer decode to the same draft.
  if (!allNumbersFinite(json)) {
    throw DraftCodingError(DraftCodingError::Kind::encoding,
                           "draft.json: a number in the draft is not finite");
  }
  // `dump` with its default error handler throws type_error on invalid UTF-8 in a string.
  try {
    return json.dump();
  } catch (const nlohmann::json::type_error&) {
    throw DraftCodingError(DraftCodingError::Kind::encoding,
                           "draft.json: a text in the draft is not valid UTF-8");
  }
}

Draft decodeDraftOrThrow(std::string_view text) {
  nlohmann::json json = platform::parseBoundedJSON(text);
  // Parse failure comes back as a discarded value rather than an exception.
  if (json.is_discarded()) {
    throw DraftCodingError(DraftCodingError::Kind::decoding, "draft.json: not valid JSON");
  }
  try {
    return json.get<Draft>();
  } catch (const DraftCodingError&) {
    throw;
  } catch (const nlohmann::json::exception& error) {
    // Nested records of other components decode with the library's own errors.
    throw DraftCodingError(DraftCodingError::Kind::decoding,
                           std::string("draft.json: ") + error.what());
  }
}

std::optional<Draft> decodeDraft(std::string_view text) {
  try {
    return decodeDraftOrThrow(text);
  } catch (const DraftCodingError&) {
    return std::nullopt;
  }
}

}  // namespace orvex
