/*
 * Decodes the push consent record and answers questions about single switches. Activity entries
 * are keyed by a switch's raw value, so isOn and with both go through rawValue. A switch with no
 * entry counts as on, and with() changes a copy, never the original.
 */
#include "kit/service/push_state.hpp"

#include <nlohmann/json.hpp>

#include "OrvexCore/json_decoding.hpp"

namespace orvex {

bool PushState::isOn(ActivitySwitch activitySwitch) const {
  auto it = activity.find(std::string(rawValue(activitySwitch)));
  return it == activity.end() || it->second;
}

PushState PushState::with(ActivitySwitch activitySwitch, bool on) const {
  PushState copy = *this;
  copy.activity[std::string(rawValue(activitySwitch))] = on;
  return copy;
}

void from_json(const nlohmann::json& json, PushState& state) {
  json_field::requireObject(json, "push state");
  state.news = json_field::boolean(json, "news");
  state.cards = json_field::boolean(json, "cards");
  // Activity is decoded all or nothing. It is cleared here, read into a separate map, and assigned
  // only at the end. A missing or non-object value, or any non-boolean entry, leaves it empty. For
  // example, {"views":false,"links":"yes"} gives an empty map, not just views.
  state.activity.clear();
  const nlohmann::json* activity = json_field::find(json, "activity");
  if (!activity || !activity->is_object()) return;
  std::map<std::string, bool> read;
  for (const auto& [key, value] : activity->items()) {
    if (!value.is_boolean()) return;
    read[key] = value.get<bool>();
  }
  state.activity = std::move(read);
}

}  // namespace orvex
