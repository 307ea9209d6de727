/*
 * Exercises the mark model through its public functions: tool, colour and font names, turning a
 * drag into a mark, default sizes, hit testing and picking, moving and resizing, equality, and the
 * JSON stored form. Most tests are tables of cases run in a loop, and each failure is tagged with
 * a name, a step count or the input text. Whole marks are compared with Mark's equality, so the
 * results depend on its canonical text comparison and on NaN never comparing equal. Text
 * measurements come from whatever fonts fontconfig finds, so those tests assert inequalities
 * rather than exact widths.
 */
#include "kit/recording/mark.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "kit/recording/mark_text.hpp"

namespace orvex {
namespace {

using nlohmann::json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

MarkRect rect(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }

// Raw values are exact and case-sensitive: "Blur" is the title of blur, yet as a raw value it
// names nothing. rgb gives each channel in 0...1, so blue's bytes 47, 123 and 255 are each divided
// by 255.
TEST(MarkTest, EnumerationsHaveTheirNamesAndColours) {
  EXPECT_EQ(title(MarkTool::crop), "Crop");
  EXPECT_EQ(markToolFromRawValue("blur"), MarkTool::blur);
  EXPECT_EQ(markToolFromRawValue("Blur"), std::nullopt);
  EXPECT_EQ(title(MarkColor::yellow), "Yellow");
  EXPECT_EQ(markColorFromRawValue("black"), MarkColor::black);
  EXPECT_EQ(markColorFromRawValue("green"), std::nullopt);
  EXPECT_EQ(title(MarkFont::mono), "Mono");
  EXPECT_EQ(markFontFromRawValue("marker"), MarkFont::marker);
  EXPECT_EQ(rgb(MarkColor::blue), (MarkRGB{47 / 255.0, 123 / 255.0, 1.0}));
  EXPECT_EQ(rgb(MarkColor::yellow).blue, 0.0);
}

TEST(MarkTest, DragMakesMarks) {
  const MarkSize image{100, 100};
  struct Case {
    MarkTool tool;
    MarkPoint from, to;
    std::optional<Mark> expected;
  };
  // A drag that is too short counts as a click: (10,10) to (13,12), about 3.6 long, gives nothing,
  // while (14,10), 4 long, gives an arrow. Box and blur order their corners, so (50,40) to (10,20)
  // becomes origin (10,20) and size 40 by 20. A crop widens outward to whole pixels and is clipped
  // to the 100 by 100 image: -5.5...3.5 becomes 0...4 and 90.5...120 becomes 90...100. A crop that
  // is 2 pixels wide after clipping, wholly outside or at NaN gives nothing, and pen and text
  // never come from a drag.
  const Case cases[] = {
      {MarkTool::arrow, {10, 10}, {13, 12}, std::nullopt},  // a click
      {MarkTool::arrow, {10, 10}, {14, 10}, Mark::Arrow{{10, 10}, {14, 10}, MarkColor::blue, 5}},
      {MarkTool::box, {50, 40}, {10, 20}, Mark::Box{rect(10, 20, 40, 20), MarkColor::blue, 5}},
      {MarkTool::blur, {50, 40}, {10, 20}, Mark::Blur{rect(10, 20, 40, 20)}},
      {MarkTool::crop, {90.5, 10}, {120, 40}, Mark::Crop{rect(90, 10, 10, 30)}},
      {MarkTool::crop, {98, 10}, {130, 40}, std::nullopt},   // 2 pixels wide once clipped
      {MarkTool::crop, {120, 10}, {150, 40}, std::nullopt},  // wholly outside
      {MarkTool::crop, {-5.5, 0.2}, {3.5, 99.9}, Mark::Crop{rect(0, 0, 4, 100)}},
      {MarkTool::crop, {kNaN, 0}, {50, 50}, std::nullopt},
      {MarkTool::pen, {0, 0}, {50, 50}, std::nullopt},
      {MarkTool::text, {0, 0}, {50, 50}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.tool)) + " to " + std::to_string(c.to.x));
    EXPECT_EQ(mark(c.tool, c.from, c.to, MarkColor::blue, 5, image), c.expected);
  }
}

// The tables pin the steps: line width is 4 at image widths 0 and 1124, 5 at 1125 and 12 at 3000;
// font size is 16 at 959, 17 at 990 and 32 at 1920.
TEST(MarkTest, DefaultSizesFollowImageWidth) {
  const std::pair<std::int64_t, double> lines[] = {{0, 4}, {1124, 4}, {1125, 5}, {3000, 12}};
  for (auto [w, expected] : lines) EXPECT_EQ(markLineWidth(w), expected) << w;
  const std::pair<std::int64_t, double> fonts[] = {{959, 16}, {990, 17}, {1920, 32}};
  for (auto [w, expected] : fonts) EXPECT_EQ(markFontSize(w), expected) << w;
}

TEST(MarkTest, HitTesting) {
  const Mark box = Mark::Box{rect(0, 0, 100, 100), MarkColor::red, 4};
  const Mark tinyBox = Mark::Box{rect(0, 0, 4, 4), MarkColor::red, 4};
  const Mark arrow = Mark::Arrow{{0, 0}, {100, 0}, MarkColor::red, 4};
  const Mark dot = Mark::Arrow{{50, 50}, {50, 50}, MarkColor::red, 4};
  const Mark pen = Mark::Pen{{{0, 0}, {10, 0}, {10, 10}}, MarkColor::red, 2};
  const Mark onePointPen = Mark::Pen{{{0, 0}}, MarkColor::red, 2};
  const Mark blur = Mark::Blur{rect(10, 10, 20, 20)};
  const Mark crop = Mark::Crop{rect(0, 0, 100, 100)};
  struct Case {
    const char* name;
    const Mark& mark;
    MarkPoint p;
    double tolerance;
    bool hit;
  };
  // A box hits in a band around its outline of line width 4: at zero tolerance, x -4 and 2 hit,
  // while 4.5 inside, the centre and 104 miss. Tolerance widens the band both ways, so at 60 it
  // reaches the centre and the corner (-60,-60) but not x -61. Arrows hit within their width of
  // the segment and just past the tip; a zero-length arrow hits at 3 away but not at about 4.2. A
  // pen's corner point (5,5) lies 5 from both segments and misses; a one-point pen and a crop
  // never hit.
  const Case cases[] = {
      {"box centre", box, {50, 50}, 0, false},
      {"box edge", box, {2, 50}, 0, true},
      {"box outer band", box, {-4, 50}, 0, true},
      {"box far grown edge", box, {104, 50}, 0, false},
      {"box inner band", box, {4.5, 50}, 0, false},
      {"box centre, wide tolerance", box, {50, 50}, 60, true},
      {"box grown corner", box, {-60, -60}, 60, true},
      {"box beyond tolerance", box, {-61, 50}, 60, false},
      {"small box inside", tinyBox, {2, 2}, 0, true},
      {"arrow band", arrow, {50, 4}, 0, true},
      {"arrow beyond band", arrow, {50, 4.1}, 0, false},
      {"arrow past its tip", arrow, {103, 0}, 0, true},
      {"arrow tolerance", arrow, {50, 9}, 10, true},
      {"zero-length arrow", dot, {53, 50}, 0, true},
      {"zero-length arrow far", dot, {53, 53}, 0, false},
      {"pen second segment", pen, {13, 5}, 0, true},
      {"pen inside the corner", pen, {5, 5}, 0, false},
      {"pen of one point", onePointPen, {0, 0}, 10, false},
      {"blur inside", blur, {10, 10}, 0, true},
      {"blur far edge", blur, {30, 20}, 0, false},
      {"crop", crop, {50, 50}, 100, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.mark.contains(c.p, c.tolerance), c.hit) << c.name;
  }
}

TEST(MarkTest, TextHitUsesTextBounds) {
  const Mark::Text text{"Bug here", {100, 50}, MarkColor::red, 20, std::nullopt, std::nullopt};
  MarkRect bounds = textBounds(text.text, text.at, text.size, MarkFont::sans);
  EXPECT_EQ(bounds.origin, text.at);
  EXPECT_GT(bounds.size.width, 40);
  EXPECT_GT(bounds.size.height, 15);
  const Mark mark = text;
  EXPECT_TRUE(mark.contains({100, 50}, 0));
  EXPECT_FALSE(mark.contains({99.9, 50}, 0));
  EXPECT_TRUE(mark.contains({99, 50}, 2));
  EXPECT_FALSE(mark.contains({bounds.maxX(), 55}, 0));
  EXPECT_TRUE(mark.contains({bounds.maxX(), 55}, 1));
  EXPECT_FALSE(mark.contains({100, bounds.maxY() + 1}, 0));

  // Two lines are taller than one; markup characters are plain text.
  EXPECT_GT(textBounds("a\nb", {}, 20, MarkFont::sans).size.height, bounds.size.height * 1.5);
  EXPECT_GT(textBounds("<b>x</b>", {}, 20, MarkFont::sans).size.width,
            textBounds("x", {}, 20, MarkFont::sans).size.width * 3);
  // Invalid UTF-8 and absurd sizes are measured, not rejected.
  EXPECT_GT(textBounds("a\xff\xfe", {}, 20, MarkFont::sans).size.width, 0);
  EXPECT_GT(textBounds("a", {}, kNaN, MarkFont::sans).size.height, 0);
}

// markFont resolves families once per process through fontconfig, so comparing whole MarkTextFont
// values checks family, weight 600 and size together.
TEST(MarkTest, FontsResolveToInstalledFamilies) {
  MarkTextFont base = markFont(24, MarkFont::sans);
  EXPECT_FALSE(base.family.empty());
  EXPECT_EQ(base.pixelSize, 24);
  EXPECT_EQ(base.weight, 600);
  // Not installed here: the marker font falls back to the base font, as does rounded.
  EXPECT_EQ(markFont(24, MarkFont::marker), base);
  EXPECT_EQ(markFont(24, MarkFont::rounded), base);
  EXPECT_NE(markFont(24, MarkFont::mono).family, base.family);
  // A monospaced font lays out equal widths for narrow and wide letters.
  EXPECT_EQ(textBounds("iiii", {}, 24, MarkFont::mono).size.width,
            textBounds("MMMM", {}, 24, MarkFont::mono).size.width);
}

// When marks overlap, the later one wins, so (30,30), inside both blurs, picks index 1. At
// (150,150) only the crop covers the point, and crops never hit, so nothing is picked.
TEST(MarkTest, PickingPrefersTheTopmostMark) {
  const std::vector<Mark> marks = {
      Mark::Blur{rect(0, 0, 50, 50)},
      Mark::Blur{rect(20, 20, 50, 50)},
      Mark::Crop{rect(0, 0, 200, 200)},
  };
  EXPECT_EQ(markIndex({30, 30}, marks, 0), 1);
  EXPECT_EQ(markIndex({10, 10}, marks, 0), 0);
  EXPECT_EQ(markIndex({150, 150}, marks, 0), std::nullopt);
}

// offsetBy moves every point of a mark, a pen point by point, and leaves colour, width, size and
// font unchanged.
TEST(MarkTest, MovingAndResizing) {
  const Mark::Text text{"t", {1, 2}, MarkColor::black, 16, MarkFont::serif, false};
  const Mark pen = Mark::Pen{{{0, 0}, {1, 1}}, MarkColor::red, 4};
  EXPECT_EQ(Mark(Mark::Arrow{{0, 0}, {10, 10}, MarkColor::red, 4}).offsetBy(1, -1),
            Mark(Mark::Arrow{{1, -1}, {11, 9}, MarkColor::red, 4}));
  EXPECT_EQ(pen.offsetBy(2, 3), Mark(Mark::Pen{{{2, 3}, {3, 4}}, MarkColor::red, 4}));
  EXPECT_EQ(Mark(Mark::Crop{rect(1, 1, 5, 5)}).offsetBy(2, 2), Mark(Mark::Crop{rect(3, 3, 5, 5)}));
  Mark::Text moved = text;
  moved.at = {11, 12};
  EXPECT_EQ(Mark(text).offsetBy(10, 10), Mark(moved));

  struct Case {
    Mark mark;
    std::int64_t steps;
    Mark expected;
  };
  Mark::Text eight = text;
  eight.size = 8;
  Mark::Text grown = text;
  grown.size = 16 * 1.15;
  // Each resize step scales the width or the text size by 1.15, so 2 steps take a box's 4 to 4 ×
  // 1.15². Results are clamped: a pen of width 4 reaches 120 after 100 steps and 1 after -100, and
  // text of size 16 stops at 8 after -20 steps, where 16 × 1.15^-20 would be under 1. Zero steps
  // change nothing, and a blur has nothing to resize.
  const Case cases[] = {
      {pen, 0, pen},
      {pen, 100, Mark::Pen{{{0, 0}, {1, 1}}, MarkColor::red, 120}},
      {pen, -100, Mark::Pen{{{0, 0}, {1, 1}}, MarkColor::red, 1}},
      {Mark::Box{rect(0, 0, 1, 1), MarkColor::red, 4}, 2,
       Mark::Box{rect(0, 0, 1, 1), MarkColor::red, 4 * std::pow(1.15, 2)}},
      {text, -20, eight},
      {text, 1, grown},
      {Mark::Blur{rect(0, 0, 9, 9)}, 5, Mark::Blur{rect(0, 0, 9, 9)}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mark.resized(c.steps), c.expected) << c.steps;
}

// The two texts spell the same word, one with a precomposed accent and one with a decomposed
// accent, and they compare equal. A mark that holds NaN is unequal even to itself.
TEST(MarkTest, EqualityComparesTextsCanonicallyAndNaNNever) {
  Mark::Text composed{"caf\xC3\xA9", {}, MarkColor::red, 12, std::nullopt, std::nullopt};
  Mark::Text decomposed = composed;
  decomposed.text = "cafe\xCC\x81";
  EXPECT_EQ(Mark(composed), Mark(decomposed));
  Mark::Text withFont = composed;
  withFont.font = MarkFont::sans;
  EXPECT_NE(Mark(composed), Mark(withFont));  // absent equals only absent
  Mark nan = Mark::Blur{rect(kNaN, 0, 1, 1)};
  EXPECT_NE(nan, nan);
}

TEST(MarkTest, StoredFormRoundTrips) {
  // A mark is stored as an object with one key naming its case. A rectangle is [[x, y], [width,
  // height]], a point is [x, y], and the case's unlabelled field sits under "_0". An absent font
  // or outline is left out, and each case checks both encoding and decoding.
  const std::pair<Mark, const char*> cases[] = {
      {Mark::Box{rect(10, 20, 40, 30), MarkColor::blue, 4},
       R"({"box":{"_0":[[10,20],[40,30]],"color":"blue","width":4}})"},
      {Mark::Arrow{{1.5, 2}, {3, -4}, MarkColor::red, 2},
       R"({"arrow":{"from":[1.5,2],"to":[3,-4],"color":"red","width":2}})"},
      {Mark::Pen{{{0, 0}, {1, 2}}, MarkColor::black, 6},
       R"({"pen":{"_0":[[0,0],[1,2]],"color":"black","width":6}})"},
      {Mark::Pen{{}, MarkColor::black, 6}, R"({"pen":{"_0":[],"color":"black","width":6}})"},
      {Mark::Text{"Hi", {5, 6}, MarkColor::yellow, 32, std::nullopt, std::nullopt},
       R"({"text":{"_0":"Hi","at":[5,6],"color":"yellow","size":32}})"},
      {Mark::Text{"Hi", {5, 6}, MarkColor::yellow, 32, MarkFont::marker, false},
       R"({"text":{"_0":"Hi","at":[5,6],"color":"yellow","size":32,"font":"marker","outline":false}})"},
      {Mark::Blur{rect(0, 0, 8, 8)}, R"({"blur":{"_0":[[0,0],[8,8]]}})"},
      {Mark::Crop{rect(1, 2, 3, 4)}, R"({"crop":{"_0":[[1,2],[3,4]]}})"},
  };
  for (const auto& [mark, text] : cases) {
    json stored = json::parse(text);
    EXPECT_EQ(json(mark), stored) << text;
    EXPECT_EQ(stored.get<Mark>(), mark) << text;
  }
  // Null font and outline decode as absent and are not written back.
  json nulls = json::parse(R"({"text":{"_0":"a","at":[0,0],"color":"red","size":9,
                               "font":null,"outline":null,"extra":1}})");
  EXPECT_EQ(json(nulls.get<Mark>()),
            json::parse(R"({"text":{"_0":"a","at":[0,0],"color":"red","size":9}})"));
  // Keys that name no case are ignored; lists decode element by element.
  json list = json::parse(R"([{"blur":{"_0":[[0,0],[1,1]]},"note":"x"},
                              {"crop":{"_0":[[0,0],[2,2]]}}])");
  EXPECT_EQ(list.get<std::vector<Mark>>(),
            (std::vector<Mark>{Mark::Blur{rect(0, 0, 1, 1)}, Mark::Crop{rect(0, 0, 2, 2)}}));
}

TEST(MarkTest, DecodingFailures) {
  constexpr const char* kKeys = "Invalid number of keys found, expected one.";
  // Each case is matched by a substring of the exception message, so these cases pin parts of the
  // wording: the key-count text for zero, unknown or two keys, the name of a missing field, an
  // unknown colour or font, and the point-count wording.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", kKeys},
      {R"({"note":1})", kKeys},
      {R"({"arrow":{},"box":{}})", kKeys},
      {R"([])", "type must be object"},
      {R"({"box":[]})", "type must be object"},
      {R"({"box":{"_0":[[0,0],[1,1]],"color":"blue"}})", "width"},
      {R"({"box":{"_0":[[0,0],[1,1]],"color":"pink","width":1}})", "pink"},
      {R"({"box":{"_0":[[0,0],[1,1]],"color":"blue","width":"4"}})", "must be number"},
      {R"({"box":{"_0":[[0,0],[1,1]],"color":"blue","width":true}})", "must be number"},
      {R"({"box":{"_0":[[0,0]],"color":"blue","width":1}})", "two points"},
      {R"({"blur":{"_0":[[0,0,0],[1,1]]}})", "two numbers"},
      {R"({"blur":{"_0":null}})", "two points"},
      {R"({"pen":{"_0":{},"color":"red","width":1}})", "must be array"},
      {R"({"text":{"_0":"a","at":[0,0],"color":"red","size":9,"font":"comic"}})", "comic"},
      {R"({"text":{"_0":"a","at":[0,0],"color":"red","size":9,"outline":1}})", "boolean"},
      {R"({"text":{"_0":7,"at":[0,0],"color":"red","size":9}})", "string"},
      {R"({"text":{"at":[0,0],"color":"red","size":9}})", "_0"},
  };
  for (const auto& [text, message] : cases) {
    try {
      json::parse(text).get<Mark>();
      ADD_FAILURE() << "decoded " << text;
    } catch (const json::exception& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << text << " gave " << e.what();
    }
  }
  // The key-count failure is a type mismatch, as readers of stored files expect.
  EXPECT_THROW(json::parse(R"({"arrow":{},"box":{}})").get<Mark>(), json::type_error);
}

TEST(MarkTest, EncodingRefusesNonFiniteNumbers) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Each mark holds exactly one non-finite number: a box width, an arrow point, a pen point, a
  // text size or a crop size. to_json must throw a json::exception for every one of them.
  const Mark cases[] = {
      Mark::Box{rect(0, 0, 1, 1), MarkColor::red, kNaN},
      Mark::Arrow{{0, kInf}, {1, 1}, MarkColor::red, 1},
      Mark::Pen{{{0, 0}, {-kInf, 0}}, MarkColor::red, 1},
      Mark::Text{"a", {0, 0}, MarkColor::red, kNaN, std::nullopt, std::nullopt},
      Mark::Crop{rect(0, 0, kNaN, 1)},
  };
  for (const auto& mark : cases) {
    json j;
    EXPECT_THROW(to_json(j, mark), json::exception);
  }
}

}  // namespace
}  // namespace orvex
