#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kit/recording/mark.hpp"

namespace orvex {

// The undoable list of marks that the editor works on. A plain value: the caller owns it and
// confines it to one thread. The history has no limit and lives as long as the value.
class Markup {
 public:
  // The smallest drag, and the smallest crop side, in pixels.
  static constexpr double minimumDrag = 4.0;
  // The factor of one resize step.
  static constexpr double sizeStep = 1.15;

  // Starts with `marks` and no history.
  explicit Markup(std::vector<Mark> marks = {}) : marks_(std::move(marks)) {}

  // The current marks in drawing order (later marks lie on top).
  const std::vector<Mark>& marks() const { return marks_; }

  bool canUndo() const { return !past_.empty(); }
  bool canRedo() const { return !future_.empty(); }

  // The rectangle of the last crop mark, or nothing when there is none.
  std::optional<MarkRect> crop() const;

  // Appends `mark` as a new undo step and empties the redo stack; nothing for an absent mark.
  void add(std::optional<Mark> mark);

  // Puts `mark` at `index`. Nothing changes for an index out of range or a mark equal to the
  // one there. With `coalesce` true, further coalesced replacements of the same index join this
  // undo step until endCoalescing(), undo(), redo(), add() or a replacement of another index or
  // without `coalesce`: a drag that reshapes one mark makes one undo step.
  void replace(std::int64_t index, Mark mark, bool coalesce);

  // Ends the current run of coalesced replacements; the next replacement starts a new step.
  void endCoalescing() { coalescing_.reset(); }

  // Goes back one step; nothing when there is none.
  void undo();

  // Goes forward one undone step; nothing when there is none.
  void redo();

  bool operator==(const Markup&) const = default;

 private:
  // Takes the newest state off `from` as the marks, keeping the current marks on `to`.
  void travel(std::vector<std::vector<Mark>>& from, std::vector<std::vector<Mark>>& to);

  std::vector<Mark> marks_;
  std::vector<std::vector<Mark>> past_;    // earlier states, newest last
  std::vector<std::vector<Mark>> future_;  // undone states, newest last
  std::optional<std::int64_t> coalescing_;
};

}  // namespace orvex
