#pragma once

#include "kit/recording/geometry.hpp"

namespace orvex {

// A point of a screenshot in pixels: origin at the top-left corner, y growing downwards.
using MarkPoint = Point;

// A width and a height in pixels.
using MarkSize = Size;

// A rectangle of a screenshot as marks store it: an origin and a size, compared field by field.
// Only stored marks can hold a negative width or height; the edge accessors read such a
// rectangle as the area it covers, as Rect does, so hit testing and drawing never see an
// inverted range.
struct MarkRect {
  MarkPoint origin;
  MarkSize size;

  bool operator==(const MarkRect&) const = default;

  // The same rectangle as the plain geometry type.
  Rect rect() const { return {origin.x, origin.y, size.width, size.height}; }

  double minX() const { return rect().minX(); }
  double maxX() const { return rect().maxX(); }
  double minY() const { return rect().minY(); }
  double maxY() const { return rect().maxY(); }

  // True when minX <= x < maxX and minY <= y < maxY: the minimum edges belong to the
  // rectangle, the maximum edges do not, so an empty rectangle contains nothing.
  bool contains(MarkPoint p) const { return rect().contains(p); }
};

}  // namespace orvex
