/*
 * Keeps the latest initialization segment and a front-trimmed list of media pieces under one
 * mutex, each piece with the span its report gives. add takes a span from the earliest track start
 * to the latest track end, then drops old pieces. clip starts at the newest piece that begins at
 * or before the cutoff and joins the header with every piece from there on.
 */
#include "kit/recording/replay_buffer.hpp"

#include <algorithm>
#include <cmath>

namespace orvex {

void ReplayBuffer::add(const Bytes& data, SegmentType type,
                       const std::optional<SegmentReport>& report) {
  if (type == SegmentType::initialization) {
    std::lock_guard lock(mutex_);
    // Media received before this header is dropped, so a clip only joins pieces that arrived after
    // the current header.
    header_ = data;
    pieces_.clear();
    return;
  }
  if (type != SegmentType::separable) return;
  if (!report || report->trackReports.empty()) return;
  double start = INFINITY;
  double end = -INFINITY;
  for (const TrackReport& track : report->trackReports) {
    const double earliest = track.earliestPresentationTimeStamp.seconds();
    const double finish = earliest + track.duration.seconds();
    // NaN must not slip through min/max: it would make the span look finite.
    if (std::isnan(earliest) || std::isnan(finish)) return;
    start = std::min(start, earliest);
    end = std::max(end, finish);
  }
  if (!std::isfinite(start) || !std::isfinite(end)) return;

  std::lock_guard lock(mutex_);
  pieces_.push_back(Piece{start, end, data});
  // Drops the oldest piece while the next one still starts at or before end - keep, so the rest
  // reaches back keep seconds and one piece stays. With keep 10 and pieces [0,4] to [12,16], the
  // cutoff is 6: [4,8] starts at 4, so [0,4] goes; [8,12] starts after 6, so three pieces remain.
  std::size_t drop = 0;
  while (pieces_.size() - drop >= 2 && end - keep_ >= pieces_[drop + 1].start) ++drop;
  pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(drop));
}

double ReplayBuffer::seconds() const {
  std::lock_guard lock(mutex_);
  if (pieces_.empty()) return 0;
  return pieces_.back().end - pieces_.front().start;
}

std::optional<ReplayBuffer::Clip> ReplayBuffer::clip(double last) const {
  // The negated test also turns NaN into 0.
  if (!(last >= 0)) last = 0;
  std::lock_guard lock(mutex_);
  if (!header_ || pieces_.empty()) return std::nullopt;
  const double lastEnd = pieces_.back().end;
  const double cutoff = lastEnd - last;
  std::size_t first = 0;
  // Searches from the newest piece for the last one starting at or before the cutoff, or falls
  // back to the oldest piece. With [4,8], [8,12], [12,16] and last 5, the cutoff is 11, so the
  // clip starts at [8,12] with range [3, 8].
  for (std::size_t i = pieces_.size(); i-- > 0;) {
    if (pieces_[i].start <= cutoff) {
      first = i;
      break;
    }
  }
  Clip clip;
  std::size_t size = header_->size();
  for (std::size_t i = first; i < pieces_.size(); ++i) size += pieces_[i].data.size();
  clip.data.reserve(size);
  clip.data.insert(clip.data.end(), header_->begin(), header_->end());
  for (std::size_t i = first; i < pieces_.size(); ++i) {
    clip.data.insert(clip.data.end(), pieces_[i].data.begin(), pieces_[i].data.end());
  }
  const double s0 = pieces_[first].start;
  // Clamped at 0 when the cutoff lies before the oldest piece: last 100 there gives [0, 12].
  clip.range = ClosedRange{std::max(0.0, cutoff - s0), lastEnd - s0};
  return clip;
}

void ReplayBuffer::clear() {
  std::lock_guard lock(mutex_);
  header_.reset();
  pieces_.clear();
}

}  // namespace orvex
