/*
 * Implements the planner's start and stop decisions and its JSON coding. commands() reads and
 * rewrites the caller's State in one pass. It issues at most one start, filters the ended
 * broadcasts into stop commands while recording each stop time, then trims the id lists and ages
 * out stopAsked. collected() and awaitingLogs() read and update the same lists between planning
 * calls. Equality compares ids by canonical form, while planning compares them byte for byte
 * through contains().
 */
#include "kit/bridge/safari_logs_bridge.hpp"

#include <algorithm>

#include "platform/unicode.hpp"

namespace orvex {
namespace {

using Json = nlohmann::json;

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Erases the oldest entries from the front until count remain; with 51 ids and count 50, only the
// first goes.
void keepLast(std::vector<std::string>& ids, std::size_t count) {
  if (ids.size() > count) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(count));
}

// Used only by the equality operators; planning uses contains(), which compares bytes.
bool sameText(const std::string& a, const std::string& b) {
  return platform::canonicallyEqual(a, b);
}

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameText);
}

// Rewrites keys to canonical form so maps with equivalent but differently encoded ids compare
// equal. Keys sharing a canonical form collapse into one, with emplace keeping the first, which is
// why State's == also compares the original sizes.
std::map<std::string, double> canonicalKeys(const std::map<std::string, double>& map) {
  std::map<std::string, double> out;
  for (const auto& [key, value] : map) out.emplace(platform::canonicalForm(key), value);
  return out;
}

// Checks the type first, so a present value that is not a number throws type_error instead of
// being converted; at() throws when the key is missing.
double requiredNumber(const Json& json, const char* key) {
  const Json& value = json.at(key);
  if (!value.is_number()) {
    throw Json::type_error::create(302, std::string("\"") + key + "\" is not a number", &value);
  }
  return value.get<double>();
}

// Missing and null both mean absent; any other non-number throws.
std::optional<double> optionalNumber(const Json& json, const char* key) {
  auto found = json.find(key);
  if (found == json.end() || found->is_null()) return std::nullopt;
  if (!found->is_number()) {
    throw Json::type_error::create(302, std::string("\"") + key + "\" is not a number", &*found);
  }
  return found->get<double>();
}

// Requires an array; get then throws if an element is not a string, as with [1].
std::vector<std::string> texts(const Json& json, const char* key) {
  const Json& value = json.at(key);
  if (!value.is_array()) {
    throw Json::type_error::create(302, std::string("\"") + key + "\" is not an array", &value);
  }
  return value.get<std::vector<std::string>>();
}

}  // namespace

bool SafariLogsBridge::Broadcast::operator==(const Broadcast& other) const {
  // A NaN startedAt makes two broadcasts unequal, and two empty endedAt compare equal.
  return sameText(id, other.id) && startedAt == other.startedAt && endedAt == other.endedAt;
}

bool SafariLogsBridge::State::operator==(const State& other) const {
  return sameTexts(started, other.started) && sameTexts(collected, other.collected) &&
         stopAsked.size() == other.stopAsked.size() &&
         canonicalKeys(stopAsked) == canonicalKeys(other.stopAsked) && lastSeen == other.lastSeen;
}

Json SafariLogsBridge::fullScreenRect() {
  return {{"x", 0}, {"y", 0}, {"w", 100000}, {"h", 100000}};
}

std::vector<Json> SafariLogsBridge::commands(const std::optional<Broadcast>& active,
                                             const std::vector<Broadcast>& ended, State& state,
                                             double now) {
  // Set first and unconditionally, even when no command results.
  state.lastSeen = now;
  std::vector<Json> result;

  // The id joins started as soon as its start is planned, so a later call with the same active
  // broadcast issues nothing.
  if (active && !contains(state.started, active->id)) {
    result.push_back({{"type", "start"}, {"id", active->id}, {"at", active->startedAt}});
    state.started.push_back(active->id);
  }

  for (const Broadcast& broadcast : ended) {
    // Skips, in order: still running, never started, logs already collected, ended too long ago,
    // or asked too recently.
    if (!broadcast.endedAt) continue;
    if (!contains(state.started, broadcast.id)) continue;
    if (contains(state.collected, broadcast.id)) continue;
    // Written as "less than" so that a NaN end time never qualifies.
    if (!(now - *broadcast.endedAt < stopWindowMs)) continue;
    auto asked = state.stopAsked.find(broadcast.id);
    // Exactly stopRetryMs after the last ask is still too soon. Example: asked at 101000, a call
    // at 121000 skips (20000 is not above 30000) and one at 132000 resends. A NaN ask time also
    // fails, blocking retries until pruning drops it.
    if (asked != state.stopAsked.end() && !(now - asked->second > stopRetryMs)) continue;
    result.push_back({{"type", "stop"},
                      {"id", broadcast.id},
                      {"startedAt", broadcast.startedAt},
                      {"endedAt", *broadcast.endedAt},
                      {"pauses", Json::array()},
                      {"target", {{"kind", "screen"}, {"rect", fullScreenRect()}}}});
    // Recorded within the loop, so a broadcast listed twice in ended is stopped only once.
    state.stopAsked[broadcast.id] = now;
  }

  // Trimming follows planning, so an id just added is kept; an id trimmed from started no longer
  // qualifies for a stop.
  keepLast(state.started, keptIDs);
  keepLast(state.collected, keptIDs);
  // Kept only while younger than the window, so a NaN time is dropped too.
  std::erase_if(state.stopAsked,
                [now](const auto& entry) { return !(now - entry.second < stopWindowMs); });
  return result;
}

// started is not checked; an id collected without a start is still recorded.
void SafariLogsBridge::collected(const std::string& id, State& state) {
  if (!contains(state.collected, id)) state.collected.push_back(id);
  state.stopAsked.erase(id);
}

bool SafariLogsBridge::awaitingLogs(const std::string& id, const State& state) {
  return contains(state.started, id) && !contains(state.collected, id);
}

void to_json(Json& json, const SafariLogsBridge::Broadcast& broadcast) {
  json = {{"id", broadcast.id}, {"startedAt", broadcast.startedAt}};
  if (broadcast.endedAt) json["endedAt"] = *broadcast.endedAt;
}

void from_json(const Json& json, SafariLogsBridge::Broadcast& broadcast) {
  broadcast.id = json.at("id").get<std::string>();
  broadcast.startedAt = requiredNumber(json, "startedAt");
  broadcast.endedAt = optionalNumber(json, "endedAt");
}

void to_json(Json& json, const SafariLogsBridge::State& state) {
  json = {
      {"started", state.started}, {"collected", state.collected}, {"stopAsked", Json::object()}};
  for (const auto& [id, at] : state.stopAsked) json["stopAsked"][id] = at;
  if (state.lastSeen) json["lastSeen"] = *state.lastSeen;
}

// Decodes into a local and moves it in only at the end, so a throw leaves the caller's state as it
// was.
void from_json(const Json& json, SafariLogsBridge::State& state) {
  SafariLogsBridge::State decoded;
  decoded.started = texts(json, "started");
  decoded.collected = texts(json, "collected");
  const Json& stopAsked = json.at("stopAsked");
  if (!stopAsked.is_object()) {
    throw Json::type_error::create(302, "\"stopAsked\" is not an object", &stopAsked);
  }
  for (const auto& [id, at] : stopAsked.items()) {
    if (!at.is_number()) {
      throw Json::type_error::create(302, "a \"stopAsked\" time is not a number", &at);
    }
    decoded.stopAsked[id] = at.get<double>();
  }
  decoded.lastSeen = optionalNumber(json, "lastSeen");
  state = std::move(decoded);
}

}  // namespace orvex
