/*
 * Looks up a tool's case name and its title by indexing two arrays in the enum's declaration
 * order. A tool is found from its case name through detail::caseNamed over allMarkTools.
 */
#include "kit/recording/mark_tool.hpp"

#include "kit/recording/case_names.hpp"

namespace orvex {

namespace {
constexpr std::array<std::string_view, 6> kRaw{"arrow", "box", "pen", "text", "blur", "crop"};
constexpr std::array<std::string_view, 6> kTitle{"Arrow", "Box", "Pen", "Text", "Blur", "Crop"};
}  // namespace

std::string_view rawValue(MarkTool tool) { return kRaw[static_cast<std::size_t>(tool)]; }

std::optional<MarkTool> markToolFromRawValue(std::string_view raw) {
  return detail::caseNamed(allMarkTools, kRaw, raw);
}

std::string_view title(MarkTool tool) { return kTitle[static_cast<std::size_t>(tool)]; }

}  // namespace orvex
