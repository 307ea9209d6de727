#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvex {

// Plans the start and stop commands for the Safari log extension, which collects the console and
// network logs of open pages only while told to. The application calls it with the recording in
// progress, the recordings that have ended, its persisted State and the time; it hands the
// commands to the extension and stores the State between calls. Touches no file, clock or thread;
// all times are the caller's milliseconds, only subtracted and compared.
struct SafariLogsBridge {
  SafariLogsBridge() = delete;

  // One recording whose page logs may be collected. JSON: {"id", "startedAt", "endedAt"?}.
  struct Broadcast {
    std::string id;                 // chosen by the caller
    double startedAt = 0;           // milliseconds on the caller's clock
    std::optional<double> endedAt;  // absent while the recording runs

    // Field-wise: ids by Unicode canonical equivalence, numbers by value (NaN equals nothing),
    // two absent end times are equal.
    bool operator==(const Broadcast& other) const;
  };

  // The planner's memory, owned and persisted by the caller.
  // JSON: {"started", "collected", "stopAsked", "lastSeen"?}.
  struct State {
    std::vector<std::string> started;         // start command issued, oldest first
    std::vector<std::string> collected;       // logs arrived, oldest first, no duplicates
    std::map<std::string, double> stopAsked;  // id -> time of its last stop command
    std::optional<double> lastSeen;           // `now` of the last commands() call

    // Field-wise like Broadcast: lists element by element, maps by equal keys with equal values.
    bool operator==(const State& other) const;
  };

  // Stop commands go only to broadcasts that ended less than this long ago; stopAsked entries
  // this old are dropped.
  static constexpr double stopWindowMs = 3600000;
  // A stop command for the same broadcast is repeated only once the previous one is older.
  static constexpr double stopRetryMs = 30000;
  // How many identifiers `started` and `collected` keep (the newest).
  static constexpr std::size_t keptIDs = 50;

  // The capture area of every stop command: {"x":0,"y":0,"w":100000,"h":100000}.
  static nlohmann::json fullScreenRect();

  // The commands to hand to the extension, in order, updating `state`:
  // - a start command {"type":"start","id","at"} for `active` unless its id is in state.started
  //   (it is then added);
  // - then, in the order of `ended`, a stop command {"type":"stop","id","startedAt","endedAt",
  //   "pauses":[],"target":{"kind":"screen","rect":fullScreenRect()}} for each broadcast that has
  //   ended, was started, has not been collected, ended less than stopWindowMs before `now`, and
  //   was not asked to stop within the last stopRetryMs (inclusive); its stopAsked becomes `now`.
  // Afterwards state.lastSeen is `now`, started and collected keep their last keptIDs entries and
  // stopAsked entries at least stopWindowMs old (or not a number) are removed. Ids are compared
  // exactly, byte for byte.
  static std::vector<nlohmann::json> commands(const std::optional<Broadcast>& active,
                                              const std::vector<Broadcast>& ended, State& state,
                                              double now);

  // Records that the logs of broadcast `id` have arrived: adds it to state.collected (once) and
  // drops its stopAsked entry. Does not trim; the next commands() call does.
  static void collected(const std::string& id, State& state);

  // True when a start command was issued for `id` and its logs have not arrived.
  static bool awaitingLogs(const std::string& id, const State& state);
};

// JSON coding. Decoding requires "id" (text) and "startedAt" (number) of a Broadcast, and
// "started", "collected" (arrays of text) and "stopAsked" (object of numbers) of a State;
// "endedAt" and "lastSeen" may be missing or null; other keys are ignored. Absent optional
// numbers are left out when encoding. Decoding throws nlohmann::json::exception on a missing
// required key or a value of the wrong type.
void to_json(nlohmann::json& json, const SafariLogsBridge::Broadcast& broadcast);
void from_json(const nlohmann::json& json, SafariLogsBridge::Broadcast& broadcast);
void to_json(nlohmann::json& json, const SafariLogsBridge::State& state);
void from_json(const nlohmann::json& json, SafariLogsBridge::State& state);

}  // namespace orvex
