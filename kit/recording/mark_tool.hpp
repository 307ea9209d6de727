#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvex {

// The drawing tools of the screenshot editor. A tool is never stored.
enum class MarkTool { arrow, box, pen, text, blur, crop };

// Every tool, in the order the editor shows them.
inline constexpr std::array<MarkTool, 6> allMarkTools{
    MarkTool::arrow, MarkTool::box, MarkTool::pen, MarkTool::text, MarkTool::blur, MarkTool::crop};

// The case name ("arrow", "box", ...).
std::string_view rawValue(MarkTool tool);

// The tool named by `raw` (a case name), or nothing for any other text.
std::optional<MarkTool> markToolFromRawValue(std::string_view raw);

// The label shown for the tool: "Arrow", "Box", "Pen", "Text", "Blur", "Crop".
std::string_view title(MarkTool tool);

}  // namespace orvex
