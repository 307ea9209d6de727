#pragma once

#include <array>
#include <optional>
#include <variant>

#include "kit/recording/geometry.hpp"

namespace orvex {

// The model behind the on-screen rectangle with which the user picks the area to record.
// Pressing, dragging and releasing the mouse draws a new rectangle, moves the current one, or
// resizes it by one of its eight grips; dragged points and moved rectangles stay within
// `bounds`, and a rectangle left with a side shorter than `minimumSide` is discarded on release.
// A plain value owned by its caller; nothing here fails.
class AreaSelector {
 public:
  // The eight resize handles, in the order in which hits are tried.
  enum class Grip {
    topLeft,      // (min x, min y)
    top,          // (middle x, min y)
    topRight,     // (max x, min y)
    right,        // (max x, middle y)
    bottomRight,  // (max x, max y)
    bottom,       // (middle x, max y)
    bottomLeft,   // (min x, max y)
    left,         // (min x, middle y)
  };

  // Every grip, in the order above.
  static constexpr std::array<Grip, 8> allGrips = {
      Grip::topLeft,     Grip::top,    Grip::topRight,   Grip::right,
      Grip::bottomRight, Grip::bottom, Grip::bottomLeft, Grip::left,
  };

  // A rectangle with a side shorter than this is discarded on release; exactly this stays.
  static constexpr double minimumSide = 32.0;
  // The largest distance from a grip's position at which a point still hits the grip.
  static constexpr double gripRadius = 10.0;

  // A selector confined to `bounds`, starting with `rect` (none by default) and no gesture.
  explicit AreaSelector(Rect bounds, std::optional<Rect> rect = std::nullopt)
      : rect(rect), bounds_(bounds) {}

  // The current selection; nothing when there is none. The caller may set it at any time.
  std::optional<Rect> rect;

  // The area within which every dragged point and every moved rectangle stays.
  const Rect& bounds() const { return bounds_; }

  // Starts a gesture at `at` (which need not lie within the bounds): on a grip of the current
  // rectangle it resizes by that grip; else inside the rectangle (left and top edges included,
  // right and bottom excluded) it moves the rectangle; otherwise it draws a new one, which
  // becomes an empty rectangle at `at`.
  void mouseDown(Point at);

  // Continues the gesture with `to`, first brought within the bounds. Drawing spans the
  // rectangle between the press point and `to`; moving shifts the rectangle as it was at the
  // press by how far the mouse went, keeps its size and stops it at the bounds (one larger than
  // the bounds ends flush with their right or bottom edge); resizing moves the edges that the
  // grip touches to `to`, and an edge dragged past the opposite one turns the rectangle over.
  // Without a gesture it does nothing.
  void mouseDragged(Point to);

  // Ends the gesture; then a rectangle narrower or lower than `minimumSide` is discarded.
  void mouseUp();

  // The first grip, in the order of `allGrips`, whose position on `of` lies within
  // `gripRadius` of `at`; nothing if none does.
  static std::optional<Grip> grip(Point at, const Rect& of);

  // The position of grip `of` on rectangle `in`.
  static Point center(Grip of, const Rect& in);

 private:
  // Drawing a new rectangle from the press point.
  struct Drawing {
    Point from;
  };
  // Moving the rectangle as it was at the press.
  struct Moving {
    Point from;
    Rect original;
  };
  // Resizing, by `grip`, the rectangle as it was at the press.
  struct Resizing {
    Grip grip;
    Rect original;
  };
  using Drag = std::variant<Drawing, Moving, Resizing>;

  std::optional<Drag> drag_;
  Rect bounds_;
};

}  // namespace orvex
