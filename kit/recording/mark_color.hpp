#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace orvex {

// The colours a mark can have. Stored as its case name.
enum class MarkColor { red, yellow, blue, black };

// Every colour, in the order the editor shows them.
inline constexpr std::array<MarkColor, 4> allMarkColors{MarkColor::red, MarkColor::yellow,
                                                        MarkColor::blue, MarkColor::black};

// Red, green and blue components of a colour, each in 0...1 (sRGB).
struct MarkRGB {
  double red = 0;
  double green = 0;
  double blue = 0;
  bool operator==(const MarkRGB&) const = default;
};

// The case name ("red", "yellow", "blue", "black").
std::string_view rawValue(MarkColor color);

// The colour named by `raw` (a case name), or nothing for any other text.
std::optional<MarkColor> markColorFromRawValue(std::string_view raw);

// The case name with its first letter in upper case ("Red", ...).
std::string_view title(MarkColor color);

// The sRGB components of the colour: its 8-bit components divided by 255. Marks are drawn
// with these components at full opacity.
MarkRGB rgb(MarkColor color);

// JSON form: the case name. Decoding fails (nlohmann::json::exception) for a value that is
// not a string or a string that names no colour.
void to_json(nlohmann::json& j, MarkColor color);
void from_json(const nlohmann::json& j, MarkColor& color);

}  // namespace orvex
