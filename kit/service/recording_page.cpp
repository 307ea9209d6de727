/*
 * Decodes one page of the recordings list; each element of "results" is decoded as a
 * RecordingItem, and a failing one fails the page.
 */
#include "kit/service/recording_page.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"

namespace orvex {

void from_json(const nlohmann::json& json, RecordingPage& page) {
  json_field::requireObject(json, "recording page");
  page.count = json_field::integer(json, "count");
  page.next = json_field::optionalURL(json, "next");
  page.results = json_field::records<RecordingItem>(json, "results");
}

}  // namespace orvex
