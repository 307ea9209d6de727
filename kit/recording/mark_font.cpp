/*
 * Maps each text font to its stored case name and display title, and turns names back into fonts
 * through the shared case-name helpers. Lookups cast the font to an index, so both tables must
 * follow MarkFont's declaration order.
 */
#include "kit/recording/mark_font.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "kit/recording/case_names.hpp"

namespace orvex {

namespace {
// Both arrays are indexed by the enum value and must keep the order of MarkFont's cases.
constexpr std::array<std::string_view, 5> kRaw{"sans", "rounded", "serif", "mono", "marker"};
constexpr std::array<std::string_view, 5> kTitle{"Sans", "Rounded", "Serif", "Mono", "Marker"};
}  // namespace

std::string_view rawValue(MarkFont font) { return kRaw[static_cast<std::size_t>(font)]; }

std::optional<MarkFont> markFontFromRawValue(std::string_view raw) {
  return detail::caseNamed(allMarkFonts, kRaw, raw);
}

std::string_view title(MarkFont font) { return kTitle[static_cast<std::size_t>(font)]; }

void to_json(nlohmann::json& j, MarkFont font) { j = std::string(rawValue(font)); }

void from_json(const nlohmann::json& j, MarkFont& font) {
  font = detail::caseFromJSON(j, allMarkFonts, kRaw, "MarkFont");
}

}  // namespace orvex
