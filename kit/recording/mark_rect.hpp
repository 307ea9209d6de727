#pragma once

#include <algorithm>

namespace orvex {

// A point of a screenshot in pixels: origin at the top-left corner, y growing downwards.
struct MarkPoint {
  double x = 0;
  double y = 0;
  bool operator==(const MarkPoint&) const = default;
};

// A width and a height in pixels.
struct MarkSize {
  double width = 0;
  double height = 0;
  bool operator==(const MarkSize&) const = default;
};

// A rectangle of a screenshot: an origin and a size, compared field by field. Only stored marks
// can hold a negative width or height; the edge accessors treat such a rectangle as the same
// area spanned from its other corner, so hit testing and drawing never see an inverted range.
struct MarkRect {
  MarkPoint origin;
  MarkSize size;

  bool operator==(const MarkRect&) const = default;

  double minX() const { return std::min(origin.x, origin.x + size.width); }
  double maxX() const { return std::max(origin.x, origin.x + size.width); }
  double minY() const { return std::min(origin.y, origin.y + size.height); }
  double maxY() const { return std::max(origin.y, origin.y + size.height); }

  // True when minX <= x < maxX and minY <= y < maxY: the minimum edges belong to the
  // rectangle, the maximum edges do not, so an empty rectangle contains nothing.
  bool contains(MarkPoint p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
};

}  // namespace orvex
