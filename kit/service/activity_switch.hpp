#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvex {

// One kind of activity notification that the user can switch on or off. Identified by its raw
// value.
enum class ActivitySwitch { links, sdkReports, comments, views, teammates };

// Every switch, in the order the settings show them.
inline constexpr std::array<ActivitySwitch, 5> allActivitySwitches{
    ActivitySwitch::links, ActivitySwitch::sdkReports, ActivitySwitch::comments,
    ActivitySwitch::views, ActivitySwitch::teammates};

// "links", "sdk_reports", "comments", "views" or "teammates".
std::string_view rawValue(ActivitySwitch activity);

// The switch whose raw value is exactly `raw` (case-sensitive), or no value.
std::optional<ActivitySwitch> activitySwitchFromRawValue(std::string_view raw);

// The display title and detail of a switch (fixed texts, not localised).
std::string_view title(ActivitySwitch activity);
std::string_view detail(ActivitySwitch activity);

}  // namespace orvex
