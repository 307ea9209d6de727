#include "kit/recording/mark_font.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace orvex {

namespace {
constexpr std::array<std::string_view, 5> kRaw{"sans", "rounded", "serif", "mono", "marker"};
constexpr std::array<std::string_view, 5> kTitle{"Sans", "Rounded", "Serif", "Mono", "Marker"};
}  // namespace

std::string_view rawValue(MarkFont font) { return kRaw[static_cast<std::size_t>(font)]; }

std::optional<MarkFont> markFontFromRawValue(std::string_view raw) {
  for (MarkFont font : allMarkFonts) {
    if (rawValue(font) == raw) return font;
  }
  return std::nullopt;
}

std::string_view title(MarkFont font) { return kTitle[static_cast<std::size_t>(font)]; }

void to_json(nlohmann::json& j, MarkFont font) { j = std::string(rawValue(font)); }

void from_json(const nlohmann::json& j, MarkFont& font) {
  const auto& raw = j.get_ref<const std::string&>();
  auto found = markFontFromRawValue(raw);
  if (!found) {
    throw nlohmann::json::type_error::create(
        302, "Cannot initialize MarkFont from invalid String value " + raw, &j);
  }
  font = *found;
}

}  // namespace orvex
