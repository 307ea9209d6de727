#pragma once

// Internal to the kit: the Pango layout shared by text measurement and drawing, so that both
// see the same glyphs, line breaks and extents.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "kit/recording/mark_font.hpp"

namespace orvex::detail {

struct GObjectUnref {
  void operator()(void* object) const;
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectUnref>;

// A layout of `text` in markFont(size, font), with metric hinting off so that extents do not
// depend on the target. With `cr` the layout follows that context's transformation (for
// drawing); without it, it uses the identity (for measuring). Never null.
LayoutPtr makeMarkTextLayout(const std::string& text, double size, MarkFont font,
                             cairo_t* cr = nullptr);

}  // namespace orvex::detail
