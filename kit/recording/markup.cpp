/*
 * Holds the current marks together with undo and redo stacks, each entry a whole earlier list. add
 * and replace push a snapshot of the list and clear redo. A coalescing replace of the index that
 * the last replace coalesced pushes nothing, so a run of such edits undoes in one step.
 */
#include "kit/recording/markup.hpp"

#include <utility>

namespace orvex {

// The last crop in the list is the one that counts.
std::optional<MarkRect> Markup::crop() const {
  for (auto it = marks_.rbegin(); it != marks_.rend(); ++it) {
    if (const auto* c = it->as<Mark::Crop>()) return c->rect;
  }
  return std::nullopt;
}

void Markup::add(std::optional<Mark> mark) {
  if (!mark) return;
  past_.push_back(marks_);
  future_.clear();
  coalescing_.reset();
  marks_.push_back(std::move(*mark));
}

void Markup::replace(std::int64_t index, Mark mark, bool coalesce) {
  if (index < 0 || index >= static_cast<std::int64_t>(marks_.size())) return;
  auto& slot = marks_[static_cast<std::size_t>(index)];
  // Replacing a mark with an equal one leaves the history and the coalescing state untouched.
  if (slot == mark) return;
  if (!(coalesce && coalescing_ == index)) {
    past_.push_back(marks_);
    future_.clear();
  }
  marks_[static_cast<std::size_t>(index)] = std::move(mark);
  if (coalesce) {
    coalescing_ = index;
  } else {
    coalescing_.reset();
  }
}

void Markup::undo() { travel(past_, future_); }

void Markup::redo() { travel(future_, past_); }

void Markup::travel(std::vector<std::vector<Mark>>& from, std::vector<std::vector<Mark>>& to) {
  if (from.empty()) return;
  to.push_back(std::move(marks_));
  marks_ = std::move(from.back());
  from.pop_back();
  coalescing_.reset();
}

}  // namespace orvex
