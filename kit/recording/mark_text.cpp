#include "kit/recording/mark_text.hpp"

#include <fontconfig/fontconfig.h>
#include <glib-object.h>
#include <strings.h>

#include <array>
#include <cmath>

#include "kit/recording/mark_text_layout.hpp"

namespace orvex {

namespace {

constexpr int kSemibold = 600;

// The family fontconfig actually picks for `family`, or empty when nothing matches.
std::string matchedFamily(const char* family) {
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) return {};
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_SEMIBOLD);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string found;
  if (match != nullptr) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr) {
      found = reinterpret_cast<const char*>(name);
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

// fontconfig answers every request with some font, so a named family counts as installed only
// when the family it matched is that family.
std::string installedFamilyOr(const char* family, const std::string& fallback) {
  std::string found = matchedFamily(family);
  if (!found.empty() && strcasecmp(found.c_str(), family) == 0) return found;
  return fallback;
}

// Resolved once per process: the same families for measuring and for drawing.
const std::array<std::string, 5>& families() {
  static const std::array<std::string, 5> resolved = [] {
    std::string base = matchedFamily("sans-serif");
    if (base.empty()) base = "sans-serif";
    std::string serif = matchedFamily("serif");
    std::string mono = matchedFamily("monospace");
    std::string marker = installedFamilyOr("MarkerFelt-Wide", base);
    return std::array<std::string, 5>{base, base, serif.empty() ? base : serif,
                                      mono.empty() ? base : mono, marker};
  }();
  return resolved;
}

double clampedSize(double size) {
  if (!(size >= 1)) return 1;  // NaN, negative and tiny sizes
  return std::min(size, 16384.0);
}

}  // namespace

MarkTextFont markFont(double size, MarkFont font) {
  return {families()[static_cast<std::size_t>(font)], kSemibold, clampedSize(size)};
}

namespace detail {

void GObjectUnref::operator()(void* object) const { g_object_unref(object); }

LayoutPtr makeMarkTextLayout(const std::string& text, double size, MarkFont font, cairo_t* cr) {
  MarkTextFont resolved = markFont(size, font);
  std::unique_ptr<PangoContext, GObjectUnref> context(
      pango_font_map_create_context(pango_cairo_font_map_get_default()));
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context.get(), options);
  cairo_font_options_destroy(options);
  if (cr != nullptr) pango_cairo_update_context(cr, context.get());

  LayoutPtr layout(pango_layout_new(context.get()));
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, resolved.family.c_str());
  pango_font_description_set_weight(description, static_cast<PangoWeight>(resolved.weight));
  pango_font_description_set_absolute_size(description, resolved.pixelSize * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), description);
  pango_font_description_free(description);

  // Plain text only: set_text never interprets markup. Invalid UTF-8 is replaced here so
  // Pango neither warns nor drops the rest of the text.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout.get(), valid, -1);
  g_free(valid);
  return layout;
}

}  // namespace detail

MarkRect textBounds(const std::string& text, MarkPoint at, double size, MarkFont font) {
  auto layout = detail::makeMarkTextLayout(text, size, font);
  PangoRectangle logical{};
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  return {at,
          {static_cast<double>(logical.width) / PANGO_SCALE,
           static_cast<double>(logical.height) / PANGO_SCALE}};
}

}  // namespace orvex
