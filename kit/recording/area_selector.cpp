#include "kit/recording/area_selector.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace orvex {
namespace {

// The rectangle spanned by two corners, whichever way round they lie.
Rect spanning(double x1, double y1, double x2, double y2) {
  return Rect{std::min(x1, x2), std::min(y1, y2), std::abs(x1 - x2), std::abs(y1 - y2)};
}

}  // namespace

void AreaSelector::mouseDown(Point at) {
  if (rect) {
    if (auto hit = grip(at, *rect)) {
      drag_ = Resizing{*hit, *rect};
      return;
    }
    if (rect->contains(at)) {
      drag_ = Moving{at, *rect};
      return;
    }
  }
  drag_ = Drawing{at};
  rect = Rect{at.x, at.y, 0, 0};
}

void AreaSelector::mouseDragged(Point to) {
  if (!drag_) return;
  const Point q{std::min(std::max(to.x, bounds_.minX()), bounds_.maxX()),
                std::min(std::max(to.y, bounds_.minY()), bounds_.maxY())};
  rect = std::visit(
      [&](const auto& drag) -> Rect {
        using D = std::decay_t<decltype(drag)>;
        if constexpr (std::is_same_v<D, Drawing>) {
          return spanning(drag.from.x, drag.from.y, q.x, q.y);
        } else if constexpr (std::is_same_v<D, Moving>) {
          const Rect& r0 = drag.original;
          // Clamped against the left and top edges first, then the right and bottom ones, so
          // a rectangle larger than the bounds ends flush with their right or bottom edge.
          const double x = std::min(bounds_.maxX() - r0.width,
                                    std::max(r0.x + (q.x - drag.from.x), bounds_.minX()));
          const double y = std::min(bounds_.maxY() - r0.height,
                                    std::max(r0.y + (q.y - drag.from.y), bounds_.minY()));
          return Rect{x, y, r0.width, r0.height};
        } else {
          const Rect& r0 = drag.original;
          double x1 = r0.minX(), x2 = r0.maxX(), y1 = r0.minY(), y2 = r0.maxY();
          // A grip moves the edges it sits on: read them off its place on a 2 x 2 square,
          // where 0 is the left or top edge, 2 the right or bottom one and 1 neither.
          const Point place = center(drag.grip, Rect{0, 0, 2, 2});
          if (place.x == 0) x1 = q.x;
          if (place.x == 2) x2 = q.x;
          if (place.y == 0) y1 = q.y;
          if (place.y == 2) y2 = q.y;
          return spanning(x1, y1, x2, y2);
        }
      },
      *drag_);
}

void AreaSelector::mouseUp() {
  drag_.reset();
  if (rect && (rect->width < minimumSide || rect->height < minimumSide)) rect.reset();
}

std::optional<AreaSelector::Grip> AreaSelector::grip(Point at, const Rect& of) {
  for (Grip g : allGrips) {
    const Point c = center(g, of);
    if (std::hypot(at.x - c.x, at.y - c.y) <= gripRadius) return g;
  }
  return std::nullopt;
}

Point AreaSelector::center(Grip of, const Rect& in) {
  switch (of) {
    case Grip::topLeft:
      return {in.minX(), in.minY()};
    case Grip::top:
      return {in.midX(), in.minY()};
    case Grip::topRight:
      return {in.maxX(), in.minY()};
    case Grip::right:
      return {in.maxX(), in.midY()};
    case Grip::bottomRight:
      return {in.maxX(), in.maxY()};
    case Grip::bottom:
      return {in.midX(), in.maxY()};
    case Grip::bottomLeft:
      return {in.minX(), in.maxY()};
    case Grip::left:
      return {in.minX(), in.midY()};
  }
  return {in.minX(), in.minY()};
}

}  // namespace orvex
