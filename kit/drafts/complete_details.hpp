#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kit/drafts/seconds_range.hpp"
#include "kit/drafts/upload_form.hpp"

namespace orvex {

// The optional body of the request that completes a recording: the sizes of its files, the
// files that will not come, its length and the user's metadata with the edits the service is to
// apply. Made only by its constructor, from the upload's form.
class CompleteDetails {
 public:
  // A range of the video in whole milliseconds.
  struct Trim {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;

    // Both bounds of `range` times 1000, rounded to the nearest integer with halves away from
    // zero. A bound that has no 64-bit millisecond value is clamped to the nearest one (NaN to
    // 0), since the wire cannot carry it and the builder has no way to fail.
    static Trim fromSeconds(const SecondsRange& range);

    bool operator==(const Trim&) const = default;
  };

  // "video" → `size` in the sizes, plus "logs" → `logsSize` when given; a drop list of "logs"
  // when `dropLogs`; the smaller of `durationMs` and 900000; title, description, visibility,
  // workspace and folder from `form`; its trim in milliseconds; its cuts in milliseconds, in
  // order, when there is at least one.
  CompleteDetails(std::int64_t size, std::optional<std::int64_t> logsSize, bool dropLogs,
                  std::int64_t durationMs, const UploadForm& form);

  // Field by field; texts by canonical equivalence.
  bool operator==(const CompleteDetails& other) const;

  // Wire form: {"sizes", "drop"?, "duration_ms", "title", "description", "visibility"?,
  // "workspace", "folder"?, "trim"?: {"start_ms", "end_ms"}, "cuts"?: [...]}; absent optionals
  // are left out.
  friend void to_json(nlohmann::json& json, const CompleteDetails& details);

 private:
  std::map<std::string, std::int64_t> sizes_;
  std::optional<std::vector<std::string>> drop_;
  std::int64_t durationMs_ = 0;
  std::string title_;
  std::string description_;
  std::optional<std::string> visibility_;
  std::string workspace_;
  std::optional<std::string> folder_;
  std::optional<Trim> trim_;
  std::optional<std::vector<Trim>> cuts_;
};

void to_json(nlohmann::json& json, const CompleteDetails::Trim& trim);

}  // namespace orvex
