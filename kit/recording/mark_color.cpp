/*
 * Maps each mark colour to its case name, its display title and its sRGB components through three
 * tables indexed by the enum's value, and turns names back into colours through the shared
 * case-name helpers. Because every lookup casts the colour to an index, each table must list its
 * entries in the order MarkColor declares them.
 */
#include "kit/recording/mark_color.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "kit/recording/case_names.hpp"

namespace orvex {

namespace {
constexpr std::array<std::string_view, 4> kRaw{"red", "yellow", "blue", "black"};
constexpr std::array<std::string_view, 4> kTitle{"Red", "Yellow", "Blue", "Black"};
// One row per colour in enum order, each holding red, green and blue as 8-bit values.
constexpr std::array<std::array<int, 3>, 4> kComponents{{
    {229, 72, 77},
    {245, 183, 0},
    {47, 123, 255},
    {21, 23, 28},
}};
}  // namespace

std::string_view rawValue(MarkColor color) { return kRaw[static_cast<std::size_t>(color)]; }

std::optional<MarkColor> markColorFromRawValue(std::string_view raw) {
  return detail::caseNamed(allMarkColors, kRaw, raw);
}

std::string_view title(MarkColor color) { return kTitle[static_cast<std::size_t>(color)]; }

MarkRGB rgb(MarkColor color) {
  const auto& c = kComponents[static_cast<std::size_t>(color)];
  // Each component is divided by 255, so 229 becomes about 0.898 and 0 stays 0.
  return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
}

void to_json(nlohmann::json& j, MarkColor color) { j = std::string(rawValue(color)); }

void from_json(const nlohmann::json& j, MarkColor& color) {
  color = detail::caseFromJSON(j, allMarkColors, kRaw, "MarkColor");
}

}  // namespace orvex
