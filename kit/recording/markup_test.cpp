#include "kit/recording/markup.hpp"

#include <gtest/gtest.h>

namespace orvex {
namespace {

Mark box(double x, double width = 4) {
  return Mark::Box{{{x, 0}, {10, 10}}, MarkColor::red, width};
}

TEST(MarkupTest, UndoRedoAndCoalescing) {
  Markup markup;
  markup.add(std::nullopt);
  EXPECT_FALSE(markup.canUndo());
  EXPECT_EQ(markup, Markup());

  markup.add(box(0));
  markup.add(box(100));
  const std::vector<Mark> beforeDrag = markup.marks();

  // A drag of mark 0: three coalesced replacements make one step.
  markup.replace(0, box(1), true);
  markup.replace(0, box(2), true);
  markup.replace(0, box(3), true);
  markup.endCoalescing();
  EXPECT_EQ(markup.marks()[0], box(3));
  // Equal mark and out-of-range index add no step.
  markup.replace(0, box(3), false);
  markup.replace(2, box(9), false);
  markup.replace(-1, box(9), false);

  markup.undo();
  EXPECT_EQ(markup.marks(), beforeDrag);
  EXPECT_TRUE(markup.canRedo());
  markup.redo();
  EXPECT_EQ(markup.marks()[0], box(3));

  // After endCoalescing, a coalesced replacement starts a new step; so does another index.
  markup.replace(0, box(4), true);
  markup.replace(1, box(5), true);
  markup.undo();
  EXPECT_EQ(markup.marks()[0], box(4));
  EXPECT_EQ(markup.marks()[1], box(100));
  // undo() ended the run: this coalesced replacement is a new step of its own.
  markup.replace(0, box(6), true);
  markup.undo();
  EXPECT_EQ(markup.marks()[0], box(4));

  // add() after undo() empties the redo stack.
  EXPECT_TRUE(markup.canRedo());
  markup.add(box(7));
  EXPECT_FALSE(markup.canRedo());
  markup.redo();
  EXPECT_EQ(markup.marks().size(), 3u);

  // Undo all the way back, then one more changes nothing.
  while (markup.canUndo()) markup.undo();
  EXPECT_TRUE(markup.marks().empty());
  markup.undo();
  EXPECT_TRUE(markup.marks().empty());
}

TEST(MarkupTest, CropIsTheLastCropMark) {
  MarkRect first{{0, 0}, {10, 10}};
  MarkRect second{{5, 5}, {20, 20}};
  EXPECT_EQ(Markup({box(0)}).crop(), std::nullopt);
  EXPECT_EQ(Markup({Mark::Crop{first}, box(0), Mark::Crop{second}, box(1)}).crop(), second);
}

}  // namespace
}  // namespace orvex
