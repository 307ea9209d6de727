#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "kit/service/recording_item.hpp"
#include "platform/url.hpp"

namespace orvex {

// One page of the recordings list: the service's count for the whole listing, the URL of the
// following page when there is one, and this page's items in the service's order.
struct RecordingPage {
  std::int64_t count = 0;
  std::optional<platform::URL> next;
  std::vector<RecordingItem> results;

  bool operator==(const RecordingPage&) const = default;
};

// Reads {"count", "next", "results"}: "next" is optional (null or absent gives none); one failing
// item fails the page. Throws DecodingError.
void from_json(const nlohmann::json& json, RecordingPage& page);

}  // namespace orvex
