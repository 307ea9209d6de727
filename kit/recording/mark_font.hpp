#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

namespace orvex {

// The typefaces a text mark can use. Stored as its case name.
enum class MarkFont { sans, rounded, serif, mono, marker };

// Every font, in the order the editor shows them.
inline constexpr std::array<MarkFont, 5> allMarkFonts{
    MarkFont::sans, MarkFont::rounded, MarkFont::serif, MarkFont::mono, MarkFont::marker};

// The case name ("sans", "rounded", "serif", "mono", "marker").
std::string_view rawValue(MarkFont font);

// The font named by `raw` (a case name), or nothing for any other text.
std::optional<MarkFont> markFontFromRawValue(std::string_view raw);

// The label shown for the font: "Sans", "Rounded", "Serif", "Mono", "Marker".
std::string_view title(MarkFont font);

// JSON form: the case name. Decoding fails (nlohmann::json::exception) for a value that is
// not a string or a string that names no font.
void to_json(nlohmann::json& j, MarkFont font);
void from_json(const nlohmann::json& j, MarkFont& font);

}  // namespace orvex
