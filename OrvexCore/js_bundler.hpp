#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvexCore/redaction_rules.hpp"
#include "platform/bytes.hpp"

namespace orvex {

// Turns captured page events into a log bundle by running the bundle script
// "Scripts/orvex-bundle.js" of the kit's resource folder in an embedded JavaScript engine. The
// script is evaluated once per bundler, and its global function
// `orvexBuildBundle(eventsText, metaText)` is called for every build; state the script keeps in
// its globals survives from one build to the next.
//
// Threads: build() may be called from several threads at once; calls into the engine are made
// one at a time, while building the meta text and reading the result happen outside that lock.
class JSBundler {
 public:
  // What one build gives.
  struct Result {
    Bytes bundle;                     // compact JSON of the script result's "bundle"
    std::int64_t consoleErrors = 0;   // "summary"."consoleErrors", 0 when missing
    std::int64_t failedRequests = 0;  // "summary"."failedRequests", 0 when missing
    bool operator==(const Result&) const = default;
  };

  // A bundler running the bundle script of the resource folder (see resourceBundle(), which ends
  // the process when there is no resource folder). The script is read through symbolic links
  // and must be a regular file of UTF-8 text of at most 4 MiB. None when it is missing or
  // unreadable (not valid UTF-8 included), the engine cannot be created, or the script leaves no
  // global `orvexBuildBundle` or leaves it undefined. Any other value of that global (null, a
  // number, an object that cannot be called) gives a bundler whose builds all give none. An
  // exception the script raises while it is evaluated is ignored.
  static std::unique_ptr<JSBundler> create();

  // The same from the text of a bundle script, for callers that bring their own; none as well
  // when the text is not valid UTF-8.
  static std::unique_ptr<JSBundler> create(std::string_view scriptText);

  ~JSBundler();
  JSBundler(const JSBundler&) = delete;
  JSBundler& operator=(const JSBundler&) = delete;

  // The text of the page script "Scripts/orvex-page.js" of the resource folder, read afresh on
  // every call (through symbolic links); none when it is missing, not a regular file, larger
  // than 4 MiB, not valid UTF-8 or otherwise unreadable. Needs no bundler.
  static std::optional<std::string> pageScript();

  // Calls the script with `eventsJSON` (decoded as UTF-8, an invalid sequence becoming U+FFFD)
  // and the compact JSON of the meta object {"startedAt", "endedAt", "pauses", "device", and
  // "redaction" {"fields", "headers"} and "source" when given}. The script's result must be the
  // JSON text of an object whose "bundle" is an array or an object; its optional "summary"
  // object gives the two counters (0 when absent or not integers).
  // None when the meta cannot be serialised, the script's `orvexBuildBundle` cannot be called,
  // the call throws or gives nothing, or the result is not such an object. Never throws and logs
  // nothing.
  std::optional<Result> build(std::span<const std::uint8_t> eventsJSON, std::int64_t startedAt,
                              std::int64_t endedAt,
                              const std::vector<std::vector<std::int64_t>>& pauses,
                              const std::map<std::string, std::string>& device,
                              const std::optional<std::string>& source,
                              const std::optional<RedactionRules>& redaction);

 private:
  class Engine;
  explicit JSBundler(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace orvex
