#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "platform/internet_date.hpp"
#include "platform/url.hpp"

namespace orvex {

// One recording in a page of the recordings list.
struct RecordingItem {
  std::string id;
  std::string kind;
  std::string title;
  std::string status;
  platform::Instant createdAt;
  std::optional<std::int64_t> durationMs;
  std::optional<std::int64_t> consoleErrors;
  std::optional<std::int64_t> failedRequests;
  std::optional<platform::URL> thumbnailUrl;

  // Field-wise; texts compare by canonical equivalence, the date as an instant, the URL by text.
  bool operator==(const RecordingItem& other) const;
};

// Reads an object whose keys the generic fetch has renamed from snake_case: "id", "kind",
// "title", "status" and the date "createdAt" required; the integers "durationMs",
// "consoleErrors", "failedRequests" and the URL "thumbnailUrl" optional. Throws DecodingError.
void from_json(const nlohmann::json& json, RecordingItem& item);

}  // namespace orvex
