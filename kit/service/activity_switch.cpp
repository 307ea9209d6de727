/*
 * Serves each activity switch's raw value, title and detail from one table indexed by the enum's
 * value, and finds a switch by its raw value.
 */
#include "kit/service/activity_switch.hpp"

namespace orvex {
namespace {

struct Texts {
  std::string_view raw, title, detail;
};

const Texts& texts(ActivitySwitch activity) {
  // Indexed by the enum's integer value, so the rows must stay in the enum's declaration order;
  // reordering either one pairs switches with the wrong texts.
  static constexpr std::array<Texts, 5> kTexts{{
      {"links", "Recording links", "Someone answered one of your recording links."},
      {"sdk_reports", "Reports from your site or app",
       "A visitor sent a bug through your website or app."},
      {"comments", "Comments and mentions",
       "Comments on your reports, replies, and when someone mentions you."},
      {"views", "Views", "The first time someone watches your report."},
      {"teammates", "Teammates", "Someone joined your workspace."},
  }};
  return kTexts[static_cast<std::size_t>(activity)];
}

}  // namespace

std::string_view rawValue(ActivitySwitch activity) { return texts(activity).raw; }
std::string_view title(ActivitySwitch activity) { return texts(activity).title; }
std::string_view detail(ActivitySwitch activity) { return texts(activity).detail; }

// A linear, exact comparison over every switch; an unknown or differently cased text gives no
// value.
std::optional<ActivitySwitch> activitySwitchFromRawValue(std::string_view raw) {
  for (ActivitySwitch activity : allActivitySwitches) {
    if (rawValue(activity) == raw) return activity;
  }
  return std::nullopt;
}

}  // namespace orvex
