#include "kit/recording/area_selector.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace orvex {

void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

namespace {

using Grip = AreaSelector::Grip;

const Rect kBounds{0, 0, 1000, 800};
const Rect kLarge{100, 100, 400, 300};

// One whole gesture: press, drag through `path`, and (unless told not to) release.
std::optional<Rect> gesture(AreaSelector& selector, Point press, std::initializer_list<Point> path,
                            bool release = true) {
  selector.mouseDown(press);
  for (Point p : path) selector.mouseDragged(p);
  if (release) selector.mouseUp();
  return selector.rect;
}

TEST(AreaSelector, GripHitsWithinTheRadiusInTheirOrder) {
  struct Case {
    Point at;
    Rect of;
    std::optional<Grip> expected;
  };
  const Rect small{0, 0, 10, 10};
  const Case cases[] = {
      {{100, 100}, kLarge, Grip::topLeft},
      {{109, 100}, kLarge, Grip::topLeft},    // 9 points from the corner
      {{106, 108}, kLarge, Grip::topLeft},    // exactly 10 away
      {{106, 108.01}, kLarge, std::nullopt},  // just beyond
      {{111, 100}, kLarge, std::nullopt},     // on the top edge, 11 from the corner
      {{300, 93}, kLarge, Grip::top},
      {{500, 100}, kLarge, Grip::topRight},
      {{507, 250}, kLarge, Grip::right},
      {{500, 400}, kLarge, Grip::bottomRight},
      {{300, 400}, kLarge, Grip::bottom},
      {{100, 400}, kLarge, Grip::bottomLeft},
      {{100, 250}, kLarge, Grip::left},
      {{300, 250}, kLarge, std::nullopt},  // the middle
      {{5, 0}, small, Grip::topLeft},      // on `top` itself, but `topLeft` comes first
      {{5, 5}, small, Grip::topLeft},      // every grip is in reach of the middle
      {{16, 2}, small, Grip::topRight},    // `right` is in reach as well
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AreaSelector::grip(c.at, c.of), c.expected) << c.at.x << ", " << c.at.y;
  }
  for (Grip g : AreaSelector::allGrips) {
    EXPECT_EQ(AreaSelector::grip(AreaSelector::center(g, kLarge), kLarge), g);
  }
}

TEST(AreaSelector, PressChoosesResizeMoveOrDraw) {
  // Near a corner: the corner goes where the mouse goes, the opposite corner stays.
  AreaSelector resize(kBounds, kLarge);
  EXPECT_EQ(gesture(resize, {109, 100}, {{59, 50}}), (Rect{59, 50, 441, 350}));

  // On the top edge but away from the grips: the whole rectangle moves.
  AreaSelector move(kBounds, kLarge);
  EXPECT_EQ(gesture(move, {111, 100}, {{121, 110}}), (Rect{110, 110, 400, 300}));

  // Outside the rectangle and its grips: a new rectangle starts, empty, at the press.
  AreaSelector draw(kBounds, kLarge);
  EXPECT_EQ(gesture(draw, {700, 600}, {}, false), (Rect{700, 600, 0, 0}));
  EXPECT_EQ(gesture(draw, {700, 600}, {{800, 700}}), (Rect{700, 600, 100, 100}));

  // The right and bottom edges are not inside: a press there draws anew.
  AreaSelector edge(kBounds, kLarge);
  EXPECT_EQ(gesture(edge, {500, 300}, {}, false), (Rect{500, 300, 0, 0}));
}

TEST(AreaSelector, DrawingSpansThePressAndTheClampedPoint) {
  struct Case {
    Point press;
    Point to;
    Rect expected;
  };
  const Case cases[] = {
      {{100, 100}, {50, 300}, {50, 100, 50, 200}},
      {{100, 100}, {-50, 900}, {0, 100, 100, 700}},
      {{900, 700}, {5000, -20}, {900, 0, 100, 700}},
  };
  for (const auto& c : cases) {
    AreaSelector selector(kBounds);
    EXPECT_EQ(gesture(selector, c.press, {c.to}), c.expected) << c.to.x << ", " << c.to.y;
  }
}

TEST(AreaSelector, MovingKeepsTheSizeAndStopsAtTheBounds) {
  struct Case {
    Rect start;
    Point press;
    Point to;
    Rect expected;
  };
  const Case cases[] = {
      {{100, 100, 200, 100}, {150, 150}, {5000, 150}, {800, 100, 200, 100}},
      {{100, 100, 200, 100}, {150, 150}, {-5000, -5000}, {0, 0, 200, 100}},
      {{100, 100, 200, 100}, {150, 150}, {160, 5000}, {110, 700, 200, 100}},
      // Larger than the bounds: flush with their right and bottom edges.
      {{0, 0, 1200, 900}, {600, 450}, {650, 460}, {-200, -100, 1200, 900}},
  };
  for (const auto& c : cases) {
    AreaSelector selector(kBounds, c.start);
    EXPECT_EQ(gesture(selector, c.press, {c.to}), c.expected) << c.to.x << ", " << c.to.y;
  }
  // Each drag starts from the rectangle as it was at the press, not from the last step.
  AreaSelector selector(kBounds, Rect{100, 100, 200, 100});
  EXPECT_EQ(gesture(selector, {150, 150}, {{170, 150}, {190, 150}, {160, 140}}),
            (Rect{110, 90, 200, 100}));
}

TEST(AreaSelector, ResizingMovesTheGrippedEdgesAndTurnsOver) {
  // From (100, 100, 200, 100) every grip is dragged to (350, 250), past the right and bottom
  // edges, so each grip that holds the left or top edge turns the rectangle over.
  const Rect start{100, 100, 200, 100};
  struct Case {
    Grip grip;
    Rect expected;
  };
  const Case cases[] = {
      {Grip::topLeft, {300, 200, 50, 50}},       {Grip::top, {100, 200, 200, 50}},
      {Grip::topRight, {100, 200, 250, 50}},     {Grip::right, {100, 100, 250, 100}},
      {Grip::bottomRight, {100, 100, 250, 150}}, {Grip::bottom, {100, 100, 200, 150}},
      {Grip::bottomLeft, {300, 100, 50, 150}},   {Grip::left, {300, 100, 50, 100}},
  };
  for (const auto& c : cases) {
    AreaSelector selector(kBounds, start);
    EXPECT_EQ(gesture(selector, AreaSelector::center(c.grip, start), {{350, 250}}, false),
              c.expected)
        << static_cast<int>(c.grip);
  }
  // The dragged edge stops at the bounds.
  AreaSelector selector(kBounds, start);
  EXPECT_EQ(gesture(selector, {300, 150}, {{4000, 150}}), (Rect{100, 100, 900, 100}));
}

TEST(AreaSelector, ReleaseDiscardsTooSmallRectangles) {
  struct Case {
    Rect rect;
    bool kept;
  };
  const Case cases[] = {
      {{10, 10, 31.9, 500}, false},
      {{10, 10, 500, 31.9}, false},
      {{10, 10, 32, 32}, true},
      {{10, 10, 0, 0}, false},
  };
  for (const auto& c : cases) {
    AreaSelector selector(kBounds, c.rect);
    selector.mouseUp();
    EXPECT_EQ(selector.rect.has_value(), c.kept) << c.rect.width << "x" << c.rect.height;
  }
  // A click without a drag draws an empty rectangle, which the release removes.
  AreaSelector click(kBounds, kLarge);
  EXPECT_EQ(gesture(click, {700, 700}, {}), std::nullopt);
}

TEST(AreaSelector, DraggingWithoutAGestureChangesNothing) {
  AreaSelector fresh(kBounds);
  fresh.mouseDragged({50, 50});
  EXPECT_EQ(fresh.rect, std::nullopt);

  AreaSelector selector(kBounds, kLarge);
  selector.mouseDragged({50, 50});
  EXPECT_EQ(selector.rect, kLarge);
  gesture(selector, {300, 250}, {{310, 250}});  // a finished move
  selector.mouseDragged({900, 700});
  EXPECT_EQ(selector.rect, (Rect{110, 100, 400, 300}));
}

}  // namespace
}  // namespace orvex
