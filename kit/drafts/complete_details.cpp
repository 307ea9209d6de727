/*
 * Builds, compares and serializes the body that completes a recording upload. The constructor
 * copies the upload form's metadata, caps the duration, keys file sizes by role, and turns the
 * form's trim and cuts from seconds into whole milliseconds through the local `milliseconds`
 * helper. `operator==` compares field by field, with texts by canonical equivalence. `to_json`
 * writes the wire object and leaves out absent optionals.
 */
#include "kit/drafts/complete_details.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "kit/drafts/json_fields.hpp"
#include "kit/service/text_equality.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

// 900000 ms is 15 minutes; a longer duration is sent as exactly this value.
constexpr std::int64_t durationCapMs = 900000;

// Rounds first, then clamps. For example, 1.2345 s gives 1234.5, which rounds to 1235. NaN is
// tested after rounding because rounding NaN still gives NaN.
std::int64_t milliseconds(double seconds) {
  double value = std::round(seconds * 1000.0);     // halves away from zero
  constexpr double limit = 9223372036854775808.0;  // 2^63
  if (std::isnan(value)) return 0;
  // INT64_MAX has no exact double, so the test is against 2^63 itself, since anything at or above
  // it would overflow the cast. -2^63 is exact, passes the lower test and converts to INT64_MIN.
  // Infinities fall into one of the two branches.
  if (value >= limit) return INT64_MAX;
  if (value < -limit) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

}  // namespace

CompleteDetails::Trim CompleteDetails::Trim::fromSeconds(const SecondsRange& range) {
  return Trim{milliseconds(range.lower), milliseconds(range.upper)};
}

CompleteDetails::CompleteDetails(std::int64_t size, std::optional<std::int64_t> logsSize,
                                 bool dropLogs, std::int64_t durationMs, const UploadForm& form)
    : durationMs_(std::min(durationMs, durationCapMs)),
      title_(form.title),
      description_(form.description),
      visibility_(form.visibility),
      workspace_(form.workspaceId),
      folder_(form.folderId) {
  // The main file is keyed "video" whatever its role; the service expects that key.
  sizes_["video"] = size;
  // `sizes_` is a std::map, so the JSON "sizes" keys come out in byte order, with "logs" before
  // "video".
  if (logsSize) sizes_["logs"] = *logsSize;
  if (dropLogs) drop_ = std::vector<std::string>{"logs"};
  if (form.trim) trim_ = Trim::fromSeconds(*form.trim);
  // An empty cuts list counts as no cuts, so "cuts" is left out of the JSON rather than sent as
  // [].
  if (form.cuts && !form.cuts->empty()) {
    cuts_.emplace();
    for (const SecondsRange& cut : *form.cuts) cuts_->push_back(Trim::fromSeconds(cut));
  }
}

bool CompleteDetails::operator==(const CompleteDetails& other) const {
  using platform::canonicallyEqual;
  using text_equality::same;
  // The four-range std::equal returns false when the maps differ in length. Keys are paired in map
  // order, so they match only when both maps sort their keys alike.
  auto sameSizes = [](const auto& a, const auto& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return canonicallyEqual(x.first, y.first) && x.second == y.second;
    });
  };
  return sameSizes(sizes_, other.sizes_) && same(drop_, other.drop_) &&
         durationMs_ == other.durationMs_ && canonicallyEqual(title_, other.title_) &&
         canonicallyEqual(description_, other.description_) &&
         same(visibility_, other.visibility_) && canonicallyEqual(workspace_, other.workspace_) &&
         same(folder_, other.folder_) && trim_ == other.trim_ && cuts_ == other.cuts_;
}

void to_json(nlohmann::json& json, const CompleteDetails::Trim& trim) {
  json = nlohmann::json{{"start_ms", trim.startMs}, {"end_ms", trim.endMs}};
}

void to_json(nlohmann::json& json, const CompleteDetails& details) {
  // Starting from an empty object replaces anything `json` held before.
  json = nlohmann::json::object();
  json["sizes"] = details.sizes_;
  if (details.drop_) json["drop"] = *details.drop_;
  json["duration_ms"] = details.durationMs_;
  json["title"] = details.title_;
  json["description"] = details.description_;
  if (details.visibility_) json["visibility"] = *details.visibility_;
  json["workspace"] = details.workspace_;
  if (details.folder_) json["folder"] = *details.folder_;
  if (details.trim_) json["trim"] = *details.trim_;
  if (details.cuts_) json["cuts"] = *details.cuts_;
}

}  // namespace orvex
