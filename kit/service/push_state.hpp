#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "kit/service/activity_switch.hpp"

namespace orvex {

// The user's consent to push notifications as the service holds it.
struct PushState {
  bool news = false;
  bool cards = false;
  // Switch raw value → on. A switch without an entry counts as on.
  std::map<std::string, bool> activity;

  // The stored value for the switch; true when there is none.
  bool isOn(ActivitySwitch activitySwitch) const;
  // A copy with the switch set to `on` (added or replaced); everything else as it was.
  PushState with(ActivitySwitch activitySwitch, bool on) const;

  bool operator==(const PushState&) const = default;
};

// Reads {"news": bool, "cards": bool, "activity": {raw value: bool}} with its keys as written.
// "news" and "cards" are required JSON booleans (DecodingError otherwise); an "activity" that is
// missing, null, not an object or holds anything but booleans gives an empty map. Other keys are
// ignored.
void from_json(const nlohmann::json& json, PushState& state);

}  // namespace orvex
