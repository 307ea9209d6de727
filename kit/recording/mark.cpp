/*
 * Moves, hit-tests and resizes the annotation marks drawn over an image, creates them from drags,
 * sizes strokes and text to the image, and converts marks to and from JSON. Each operation visits
 * the Mark's variant, either with a type test or with Overloaded, one lambda per case. The stored
 * form is an object with exactly one key, the case name kCaseNames gives for the variant's index,
 * holding an object of that case's fields; reading checks types strictly.
 */
#include "kit/recording/mark.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>

#include "kit/recording/mark_text.hpp"
#include "kit/recording/markup.hpp"
#include "platform/unicode.hpp"

namespace orvex {

using nlohmann::json;

namespace {

// Merges several lambdas' call operators into one visitor; the deduction guide below lets
// Overloaded{...} be written without template arguments.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

MarkPoint shifted(MarkPoint p, double dx, double dy) { return {p.x + dx, p.y + dy}; }

MarkRect shifted(MarkRect r, double dx, double dy) { return {shifted(r.origin, dx, dy), r.size}; }

// p is projected onto the line through a and b, and the parameter is clamped to 0...1 so points
// beyond an end measure to that end: a (0,0), b (10,0), p (15,3) gives s = 1.5 → 1, distance
// hypot(5, 3) ≈ 5.83. A zero-length segment measures to a.
double segmentDistance(MarkPoint p, MarkPoint a, MarkPoint b) {
  double dx = b.x - a.x;
  double dy = b.y - a.y;
  double lengthSquared = dx * dx + dy * dy;
  if (lengthSquared == 0) return std::hypot(p.x - a.x, p.y - a.y);
  double s = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared, 0.0, 1.0);
  return std::hypot(p.x - (a.x + s * dx), p.y - (a.y + s * dy));
}

// A rectangle grown by `by` on every side (shrunk for a negative `by`), in standard form.
MarkRect grown(const MarkRect& r, double by) {
  // Built from min and max, so a rectangle with negative size works too; shrinking by more than
  // half a side yields a negative size.
  return {{r.minX() - by, r.minY() - by},
          {r.maxX() - r.minX() + 2 * by, r.maxY() - r.minY() + 2 * by}};
}

// Keeps a scaled stroke width within 1...120.
double clampedWidth(double width, double factor) {
  return std::min(120.0, std::max(1.0, width * factor));
}

// ---- stored form ----

constexpr std::array<std::string_view, 6> kCaseNames{"arrow", "box", "pen", "text", "blur", "crop"};

// nlohmann would dump NaN or infinity as null, which readNumber rejects on reading, so such values
// throw other_error 599 naming the key instead.
void requireFinite(double value, const char* key, const json& context) {
  if (!std::isfinite(value)) {
    throw json::other_error::create(
        599, std::string("Unable to encode the non-finite number of \"") + key + "\"", &context);
  }
}

json pointJSON(MarkPoint p, const char* key, const json& context) {
  requireFinite(p.x, key, context);
  requireFinite(p.y, key, context);
  return json::array({p.x, p.y});
}

json rectJSON(const MarkRect& r, const char* key, const json& context) {
  return json::array(
      {pointJSON(r.origin, key, context), pointJSON({r.size.width, r.size.height}, key, context)});
}

json numberJSON(double value, const char* key, const json& context) {
  requireFinite(value, key, context);
  return value;
}

double readNumber(const json& j) {
  // The JSON library would turn true into 1; a boolean is not a number here.
  if (!j.is_number()) {
    throw json::type_error::create(302, std::string("type must be number, but is ") + j.type_name(),
                                   &j);
  }
  return j.get<double>();
}

// Exactly [x, y]; any other shape throws type_error 302.
MarkPoint readPoint(const json& j) {
  if (!j.is_array() || j.size() != 2) {
    throw json::type_error::create(302, "a point must be an array of two numbers", &j);
  }
  return {readNumber(j[0]), readNumber(j[1])};
}

// Stored as [[x, y], [width, height]]; the sign of the size is not checked.
MarkRect readRect(const json& j) {
  if (!j.is_array() || j.size() != 2) {
    throw json::type_error::create(302, "a rectangle must be an array of two points", &j);
  }
  MarkPoint origin = readPoint(j[0]);
  MarkPoint size = readPoint(j[1]);
  return {origin, {size.x, size.y}};
}

// A case's value must be an object, checked before any of its fields is read.
const json& payloadObject(const json& j) {
  if (!j.is_object()) {
    throw json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(),
                                   &j);
  }
  return j;
}

}  // namespace

Mark::Mark() : value(Arrow{}) {}

// The text is compared with platform::canonicallyEqual, not byte for byte; every other field is
// compared exactly.
bool Mark::Text::operator==(const Text& other) const {
  return at == other.at && color == other.color && size == other.size && font == other.font &&
         outline == other.outline && platform::canonicallyEqual(text, other.text);
}

Mark Mark::offsetBy(double dx, double dy) const {
  // The case is taken by value, so the mark itself is unchanged and the moved copy becomes the
  // result.
  return std::visit(
      [&](auto m) -> Mark {
        using Case = decltype(m);
        if constexpr (std::is_same_v<Case, Arrow>) {
          m.from = shifted(m.from, dx, dy);
          m.to = shifted(m.to, dx, dy);
        } else if constexpr (std::is_same_v<Case, Pen>) {
          for (auto& p : m.points) p = shifted(p, dx, dy);
        } else if constexpr (std::is_same_v<Case, Text>) {
          m.at = shifted(m.at, dx, dy);
        } else {  // box, blur and crop
          m.rect = shifted(m.rect, dx, dy);
        }
        return m;
      },
      value);
}

bool Mark::contains(MarkPoint p, double tolerance) const {
  // Half the stroke plus 2, or the tolerance if larger: width 4 with tolerance 3 gives max(3, 4) =
  // 4.
  auto band = [&](double width) { return std::max(tolerance, width / 2 + 2); };
  return std::visit(
      Overloaded{
          [&](const Arrow& m) { return segmentDistance(p, m.from, m.to) <= band(m.width); },
          [&](const Pen& m) {
            // A pen with fewer than two points has no segment and is never hit.
            for (std::size_t i = 1; i < m.points.size(); ++i) {
              if (segmentDistance(p, m.points[i - 1], m.points[i]) <= band(m.width)) return true;
            }
            return false;
          },
          [&](const Box& m) {
            // Only the border is hit: a point must lie inside the rectangle grown by the band but
            // outside it shrunk by the band. A 100 × 50 box with band 4 is hit within 4 of its
            // edges, inside or out, never at its centre.
            double b = band(m.width);
            MarkRect outer = grown(m.rect, b);
            if (!outer.contains(p)) return false;
            MarkRect inner = grown(m.rect, -b);
            // Shrinking past zero leaves nothing inside, so the whole grown rectangle counts.
            bool innerEmpty = inner.size.width < 0 || inner.size.height < 0;
            return innerEmpty || !inner.contains(p);
          },
          [&](const Text& m) {
            // Hit anywhere in the laid-out text bounds grown by half the tolerance; sans is used
            // when no font is set.
            MarkRect bounds = textBounds(m.text, m.at, m.size, m.font.value_or(MarkFont::sans));
            return grown(bounds, tolerance / 2).contains(p);
          },
          [&](const Blur& m) { return m.rect.contains(p); },
          [&](const Crop&) { return false; },
      },
      value);
}

Mark Mark::resized(std::int64_t steps) const {
  // Each step multiplies by sizeStep and negative steps divide; even 0 steps applies the clamps,
  // so a width of 0.5 becomes 1. Text size is kept within 8...600, and blur and crop do not
  // change.
  double factor = std::pow(Markup::sizeStep, static_cast<double>(steps));
  return std::visit(Overloaded{
                        [&](Arrow m) -> Mark {
                          m.width = clampedWidth(m.width, factor);
                          return m;
                        },
                        [&](Box m) -> Mark {
                          m.width = clampedWidth(m.width, factor);
                          return m;
                        },
                        [&](Pen m) -> Mark {
                          m.width = clampedWidth(m.width, factor);
                          return m;
                        },
                        [&](Text m) -> Mark {
                          m.size = std::min(600.0, std::max(8.0, m.size * factor));
                          return m;
                        },
                        [&](const Blur& m) -> Mark { return m; },
                        [&](const Crop& m) -> Mark { return m; },
                    },
                    value);
}

// Nothing when the drag is under minimumDrag on both axes or the tool is pen or text. An arrow
// keeps the drag's direction; box, blur and crop take its bounding rectangle, and only arrow and
// box use color and width.
std::optional<Mark> mark(MarkTool tool, MarkPoint from, MarkPoint to, MarkColor color, double width,
                         MarkSize imageSize) {
  double dx = std::abs(to.x - from.x);
  double dy = std::abs(to.y - from.y);
  if (dx < Markup::minimumDrag && dy < Markup::minimumDrag) return std::nullopt;
  MarkRect r{{std::min(from.x, to.x), std::min(from.y, to.y)}, {dx, dy}};
  switch (tool) {
    case MarkTool::arrow:
      return Mark::Arrow{from, to, color, width};
    case MarkTool::box:
      return Mark::Box{r, color, width};
    case MarkTool::blur:
      return Mark::Blur{r};
    case MarkTool::crop: {
      // Clipped to the image, then widened to whole pixels: (-5, 10.4) to (30.2, 50) on a 20 × 40
      // image clips to x 0...20, y 10.4...40 and becomes origin (0, 10), size 20 × 30. Refused if
      // the clip is empty or under minimumDrag on a side.
      double x0 = std::max(r.minX(), 0.0);
      double y0 = std::max(r.minY(), 0.0);
      double x1 = std::min(r.maxX(), imageSize.width);
      double y1 = std::min(r.maxY(), imageSize.height);
      // Written so that NaN coordinates also count as a miss.
      if (!(x1 > x0) || !(y1 > y0)) return std::nullopt;
      x0 = std::floor(x0);
      y0 = std::floor(y0);
      x1 = std::ceil(x1);
      y1 = std::ceil(y1);
      if (x1 - x0 < Markup::minimumDrag || y1 - y0 < Markup::minimumDrag) return std::nullopt;
      return Mark::Crop{{{x0, y0}, {x1 - x0, y1 - y0}}};
    }
    case MarkTool::pen:
    case MarkTool::text:
      break;
  }
  return std::nullopt;
}

// Width / 250, rounded, at least 4: 1920 gives 8; 800 gives 3.2 → 3 → 4.
double markLineWidth(std::int64_t imageWidth) {
  return std::max(4.0, std::round(static_cast<double>(imageWidth) / 250));
}

// Width / 60, rounded, at least 16: 1920 gives 32.
double markFontSize(std::int64_t imageWidth) {
  return std::max(16.0, std::round(static_cast<double>(imageWidth) / 60));
}

std::optional<std::int64_t> markIndex(MarkPoint p, const std::vector<Mark>& marks,
                                      double tolerance) {
  // Searches from the end, so the mark latest in the list wins where marks overlap; `i-- > 0`
  // tests before decrementing, so an empty list gives nothing. Crop marks never contain a point
  // and are never found.
  for (std::size_t i = marks.size(); i-- > 0;) {
    if (marks[i].contains(p, tolerance)) return static_cast<std::int64_t>(i);
  }
  return std::nullopt;
}

// The key comes from kCaseNames by the variant's index, so that array's order must match
// Mark::value's alternatives and from_json's switch. First fields without a name go under "_0";
// font and outline are written only when set. A non-finite number throws before j is assigned,
// leaving j as it was.
void to_json(json& j, const Mark& mark) {
  json payload = json::object();
  const char* name = kCaseNames[mark.value.index()].data();
  std::visit(Overloaded{
                 [&](const Mark::Arrow& m) {
                   payload["from"] = pointJSON(m.from, "from", j);
                   payload["to"] = pointJSON(m.to, "to", j);
                   payload["color"] = m.color;
                   payload["width"] = numberJSON(m.width, "width", j);
                 },
                 [&](const Mark::Box& m) {
                   payload["_0"] = rectJSON(m.rect, "_0", j);
                   payload["color"] = m.color;
                   payload["width"] = numberJSON(m.width, "width", j);
                 },
                 [&](const Mark::Pen& m) {
                   json points = json::array();
                   for (const auto& p : m.points) points.push_back(pointJSON(p, "_0", j));
                   payload["_0"] = std::move(points);
                   payload["color"] = m.color;
                   payload["width"] = numberJSON(m.width, "width", j);
                 },
                 [&](const Mark::Text& m) {
                   payload["_0"] = m.text;
                   payload["at"] = pointJSON(m.at, "at", j);
                   payload["color"] = m.color;
                   payload["size"] = numberJSON(m.size, "size", j);
                   if (m.font) payload["font"] = *m.font;
                   if (m.outline) payload["outline"] = *m.outline;
                 },
                 [&](const Mark::Blur& m) { payload["_0"] = rectJSON(m.rect, "_0", j); },
                 [&](const Mark::Crop& m) { payload["_0"] = rectJSON(m.rect, "_0", j); },
             },
             mark.value);
  j = json{{name, std::move(payload)}};
}

// Exactly one known case name must be present; other keys are ignored, so {"box": …, "note": 1}
// reads as a box but {"arrow": …, "box": …} throws. A missing field throws from json::at.
void from_json(const json& j, Mark& mark) {
  if (!j.is_object()) {
    throw json::type_error::create(302, std::string("type must be object, but is ") + j.type_name(),
                                   &j);
  }
  std::size_t found = kCaseNames.size();
  int count = 0;
  for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
    if (j.contains(kCaseNames[i])) {
      found = i;
      ++count;
    }
  }
  if (count != 1) {
    throw json::type_error::create(302, "Invalid number of keys found, expected one.", &j);
  }
  const json& p = payloadObject(j.at(kCaseNames[found]));
  switch (found) {
    // Indices follow kCaseNames; the default branch is 5, crop.
    case 0:
      mark = Mark::Arrow{readPoint(p.at("from")), readPoint(p.at("to")),
                         p.at("color").get<MarkColor>(), readNumber(p.at("width"))};
      return;
    case 1:
      mark = Mark::Box{readRect(p.at("_0")), p.at("color").get<MarkColor>(),
                       readNumber(p.at("width"))};
      return;
    case 2: {
      // Must be an array; an empty one gives a pen with no points.
      const json& list = p.at("_0");
      if (!list.is_array()) {
        throw json::type_error::create(
            302, std::string("type must be array, but is ") + list.type_name(), &list);
      }
      Mark::Pen pen;
      pen.points.reserve(list.size());
      for (const auto& point : list) pen.points.push_back(readPoint(point));
      pen.color = p.at("color").get<MarkColor>();
      pen.width = readNumber(p.at("width"));
      mark = std::move(pen);
      return;
    }
    case 3: {
      Mark::Text text;
      text.text = p.at("_0").get<std::string>();
      text.at = readPoint(p.at("at"));
      text.color = p.at("color").get<MarkColor>();
      text.size = readNumber(p.at("size"));
      // A missing or null font or outline leaves it unset, as to_json writes an unset one.
      if (auto it = p.find("font"); it != p.end() && !it->is_null()) {
        text.font = it->get<MarkFont>();
      }
      if (auto it = p.find("outline"); it != p.end() && !it->is_null()) {
        text.outline = it->get<bool>();
      }
      mark = std::move(text);
      return;
    }
    case 4:
      mark = Mark::Blur{readRect(p.at("_0"))};
      return;
    default:
      mark = Mark::Crop{readRect(p.at("_0"))};
      return;
  }
}

}  // namespace orvex
