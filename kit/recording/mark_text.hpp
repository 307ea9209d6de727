#pragma once

#include <string>

#include "kit/recording/mark_font.hpp"
#include "kit/recording/mark_rect.hpp"

namespace orvex {

// The font that text marks are laid out and drawn with: an installed family, semibold, at an
// absolute size in pixels of the screenshot.
struct MarkTextFont {
  std::string family;  // as fontconfig names the installed family
  int weight = 600;    // CSS-style weight: semibold
  double pixelSize = 0;
  bool operator==(const MarkTextFont&) const = default;
};

// The font of a text mark of `size` pixels in `font`. The base font is the desktop's default
// sans-serif family at semibold weight; serif and mono use the desktop's serif and monospace
// families; rounded has no counterpart here and uses the base font; marker uses the installed
// family "MarkerFelt-Wide" and the base font when fontconfig does not actually match that
// family. A size that is not a positive finite number, or is absurdly large, is clamped to a
// size the text engine can hold (1...16384 pixels).
MarkTextFont markFont(double size, MarkFont font);

// The rectangle with origin `at` and the size that `text` occupies (all its lines) when laid
// out with markFont(size, font). Drawing and hit testing both use this layout. The text is
// plain: markup characters have no meaning, and invalid UTF-8 is replaced, never rejected.
MarkRect textBounds(const std::string& text, MarkPoint at, double size, MarkFont font);

}  // namespace orvex
