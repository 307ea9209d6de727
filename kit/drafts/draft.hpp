#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kit/drafts/draft_coding_error.hpp"
#include "kit/drafts/live_upload_state.hpp"
#include "kit/drafts/upload_state.hpp"
#include "platform/uuid.hpp"

namespace orvex {

// What a draft holds.
enum class DraftKind { video, screenshot };

// The kind named by exactly "video" or "screenshot" (case-sensitive); absent for any other text.
std::optional<DraftKind> draftKindFromRawValue(std::string_view text);
// "video" or "screenshot".
std::string_view rawValue(DraftKind kind);

// Unix time of the reference date 2001-01-01T00:00:00Z from which `Draft::createdAt` counts.
constexpr double referenceDateUnixSeconds = 978307200.0;

// One capture kept on disk with the state of its upload. New drafts come from
// DraftStore::create; the rest from decoding "draft.json". `id`, `createdAt` and `sourceName`
// are not meant to change once the draft exists.
struct Draft {
  // Names the draft's folder by its upper-case text.
  platform::Uuid id;
  // The instant of creation in seconds since 2001-01-01T00:00:00Z, fraction included; kept as
  // the number itself so that it is written back bit for bit.
  double createdAt = 0;
  DraftKind kind = DraftKind::video;
  // Display title.
  std::string title;
  // Name of the captured window, application or page, as given at creation.
  std::string sourceName;
  // The video's length in milliseconds; 0 until it is known.
  std::int64_t durationMs = 0;
  // Upload of the finished draft, once started.
  std::optional<UploadState> upload;
  // Upload that streamed while the video was recorded, if any.
  std::optional<LiveUploadState> live;

  // Field by field: the id by its bytes, the instant by its exact value, texts by canonical
  // equivalence.
  bool operator==(const Draft& other) const;
};

// The whole "draft.json" text of a draft: compact UTF-8 JSON, keys as the field names, absent
// optionals left out, `kind` always written. Throws DraftCodingError when a number anywhere in
// the draft is not finite or a text is not valid UTF-8; nothing partial is returned.
std::string encodeDraft(const Draft& draft);

// Reads a "draft.json" text. Absent when it is not JSON, when a required key is missing, null or
// of the wrong type, when an optional key is of the wrong type, when the kind, an id, a URL or
// a range is invalid, or when an integer is fractional or outside 64 bits. A missing or null
// "kind" reads as video; unknown keys are ignored.
std::optional<Draft> decodeDraft(std::string_view text);

// The same reading as decodeDraft, throwing DraftCodingError with the failing field named.
Draft decodeDraftOrThrow(std::string_view text);

void to_json(nlohmann::json& json, const Draft& draft);
// Throws DraftCodingError (see decodeDraft).
void from_json(const nlohmann::json& json, Draft& draft);

}  // namespace orvex
