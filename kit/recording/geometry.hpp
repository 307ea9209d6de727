#pragma once

#include <algorithm>

namespace orvex {

// The plain geometry values of capture and selection: points, sizes and rectangles in doubles.
// Coordinates grow to the right and downward, so a rectangle's top edge is its smallest y.

// A position.
struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

// A width and a height (pixels or points, as the caller's context says).
struct Size {
  double width = 0;
  double height = 0;

  bool operator==(const Size&) const = default;
};

// A rectangle given by its origin corner and its size. The edge accessors read it as the
// rectangle it covers, so one made with a negative width or height still answers its real
// smallest and largest x and y.
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The left, right and horizontal middle x.
  double minX() const { return std::min(x, x + width); }
  double maxX() const { return std::max(x, x + width); }
  double midX() const { return x + width / 2; }
  // The top, bottom and vertical middle y.
  double minY() const { return std::min(y, y + height); }
  double maxY() const { return std::max(y, y + height); }
  double midY() const { return y + height / 2; }

  // Whether `p` lies inside: the left and top edges belong to the rectangle, the right and
  // bottom edges do not, so an empty rectangle contains nothing.
  bool contains(Point p) const {
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }

  bool operator==(const Rect&) const = default;
};

}  // namespace orvex
