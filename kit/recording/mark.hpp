#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kit/recording/mark_color.hpp"
#include "kit/recording/mark_font.hpp"
#include "kit/recording/mark_rect.hpp"
#include "kit/recording/mark_tool.hpp"

namespace orvex {

// One mark drawn on a screenshot. Coordinates, widths and text sizes are pixels of the
// screenshot (origin top-left, y downwards). Marks compare field by field: numbers exactly (a
// value that is not a number equals nothing), texts by Unicode canonical equivalence.
struct Mark {
  // The cases are aggregates; make them with braces (`Mark::Box{rect, color, width}`), which
  // zeroes any field left out.
  // A straight arrow from `from` to the tip `to`, stroked `width` wide.
  struct Arrow {
    MarkPoint from;
    MarkPoint to;
    MarkColor color;
    double width;
    bool operator==(const Arrow&) const = default;
  };
  // A rectangle outline, stroked `width` wide and centred on the rectangle's edges.
  struct Box {
    MarkRect rect;
    MarkColor color;
    double width;
    bool operator==(const Box&) const = default;
  };
  // A freehand stroke through `points` in order.
  struct Pen {
    std::vector<MarkPoint> points;
    MarkColor color;
    double width;
    bool operator==(const Pen&) const = default;
  };
  // One label whose top-left corner is `at`. An absent `font` means sans; an absent `outline`
  // means the outline is drawn, as with true.
  struct Text {
    std::string text;
    MarkPoint at;
    MarkColor color;
    double size;
    std::optional<MarkFont> font;
    std::optional<bool> outline;
    bool operator==(const Text& other) const;
  };
  // An area to pixelate.
  struct Blur {
    MarkRect rect;
    bool operator==(const Blur&) const = default;
  };
  // The area to keep; when a list holds several crops, the last one counts.
  struct Crop {
    MarkRect rect;
    bool operator==(const Crop&) const = default;
  };

  using Value = std::variant<Arrow, Box, Pen, Text, Blur, Crop>;
  Value value;

  // An arrow at the origin, so that decoders can fill a default-made mark.
  Mark();
  Mark(Arrow m) : value(std::move(m)) {}
  Mark(Box m) : value(std::move(m)) {}
  Mark(Pen m) : value(std::move(m)) {}
  Mark(Text m) : value(std::move(m)) {}
  Mark(Blur m) : value(std::move(m)) {}
  Mark(Crop m) : value(std::move(m)) {}

  bool operator==(const Mark&) const = default;

  // The case held, or nullptr when the mark is another case.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value);
  }

  // True for text marks only.
  bool isText() const { return std::holds_alternative<Text>(value); }

  // The mark moved by (dx, dy): both arrow ends, a rectangle's origin, every pen point or a
  // text's anchor. Colours, widths, sizes, fonts and outlines stay.
  Mark offsetBy(double dx, double dy) const;

  // Whether `p` hits the mark with a tolerance of `tolerance` pixels. Strokes (arrow, pen and
  // box outline) count within max(tolerance, width / 2 + 2) of their line; the inside of a box
  // is not a hit; a text is hit within its bounds grown by tolerance / 2; a blur anywhere in its
  // rectangle; a crop never.
  bool contains(MarkPoint p, double tolerance) const;

  // The mark resized by `steps` factors of Markup::sizeStep (negative steps shrink): stroke
  // widths stay within 1...120, text sizes within 8...600. Blur and crop marks, and every
  // point, rectangle and anchor, are returned unchanged.
  Mark resized(std::int64_t steps) const;
};

// The mark that a drag with `tool` from `from` to `to` makes on an image of `imageSize`, or
// nothing: for a click (both sides of the drag shorter than Markup::minimumDrag), for the pen
// and text tools (built by the application from collected points or typed text), and for a
// crop that misses the image or is narrower or lower than Markup::minimumDrag once clipped to
// the image and widened to whole pixels.
std::optional<Mark> mark(MarkTool tool, MarkPoint from, MarkPoint to, MarkColor color, double width,
                         MarkSize imageSize);

// The default stroke width for an image `imageWidth` pixels wide: max(4, round(w / 250)).
double markLineWidth(std::int64_t imageWidth);

// The default text size for an image `imageWidth` pixels wide: max(16, round(w / 60)).
double markFontSize(std::int64_t imageWidth);

// The index of the topmost mark of `marks` (the last in the list) that contains `p` with
// `tolerance`, or nothing when none does.
std::optional<std::int64_t> markIndex(MarkPoint p, const std::vector<Mark>& marks,
                                      double tolerance);

// Stored form: {"<case>": {payload}} with the unlabelled payload under "_0", points as [x, y]
// and rectangles as [[x, y], [width, height]]; "font" and "outline" are written only when
// present.
//
// to_json throws nlohmann::json::other_error when a number of the mark is not finite, since
// JSON has no form for it.
//
// from_json throws nlohmann::json::type_error with "Invalid number of keys found, expected
// one." when the object does not hold exactly one key naming a case (other keys are ignored),
// and the JSON reader's ordinary errors (nlohmann::json::exception) for a missing key, a value
// of the wrong type, or a colour or font that names no case. Nothing is repaired or defaulted;
// only "font" and "outline" may be missing or null.
void to_json(nlohmann::json& j, const Mark& mark);
void from_json(const nlohmann::json& j, Mark& mark);

}  // namespace orvex
