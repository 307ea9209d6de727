/*
 * Checks reduce against a table that covers every phase and event, then probes its edges: the
 * free-space boundary, countdown counts at the int64 limits, and payload equality, including
 * canonical text comparison. A last test checks RecordingLimit::state on both sides of its bounds
 * and for infinities and NaN. PrintTo gives readable phase names in failure messages.
 */
#include "kit/recording/recording_phase.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <vector>

#include "kit/recording/recording_limit.hpp"

namespace orvex {

// Found through argument-dependent lookup in namespace orvex, so gtest uses it for failure output
// and PrintToString; exactly one of the constexpr branches applies to each case.
void PrintTo(const RecordingPhase& phase, std::ostream* out) {
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, RecordingPhase::Idle>) *out << "idle";
        if constexpr (std::is_same_v<P, RecordingPhase::Countdown>) {
          *out << "countdown(" << p.remaining << ")";
        }
        if constexpr (std::is_same_v<P, RecordingPhase::Recording>) *out << "recording";
        if constexpr (std::is_same_v<P, RecordingPhase::Paused>) *out << "paused";
        if constexpr (std::is_same_v<P, RecordingPhase::Finishing>) {
          *out << "finishing(keep: " << p.keep << ")";
        }
        if constexpr (std::is_same_v<P, RecordingPhase::Refused>) {
          *out << "refused(\"" << p.message << "\")";
        }
      },
      phase.value());
}

namespace {

using Phase = RecordingPhase;
using Event = RecordingEvent;

// Must equal the refusal text of the start rule, because refused phases built with it are compared
// with reduce's results.
const char* const kNoSpace = "Orvex needs 2 GB of free disk space to record.";

// Rows are starting phases and columns are the events below; a cell holds the expected next phase,
// or `same` when the phase should come back unchanged.
TEST(RecordingPhase, TransitionTable) {
  // The columns: every kind of event, with starts on both sides of the free-space minimum.
  const std::vector<Event> events = {
      Event::start(minimumFreeBytes, false),
      Event::start(minimumFreeBytes, true),
      Event::start(minimumFreeBytes - 1, true),
      Event::restart(false),
      Event::restart(true),
      Event::tick(),
      Event::cancel(),
      Event::pause(),
      Event::resume(),
      Event::stop(),
      Event::captureLost(),
      Event::limitReached(),
  };
  // Empty, so value_or turns it into the row's own phase.
  const std::optional<Phase> same;  // the phase comes back unchanged, payload included
  const Phase idle = Phase::idle(), recording = Phase::recording(), paused = Phase::paused();
  // countdown(3) is what every start or restart with a countdown gives, because countdownSeconds
  // is 3.
  const Phase counting = Phase::countdown(3), refused = Phase::refused(kNoSpace);
  const Phase kept = Phase::finishing(true), dropped = Phase::finishing(false);
  struct Row {
    Phase phase;
    std::vector<std::optional<Phase>> next;  // one per column above
  };
  // The countdown row starts at 2, so a tick shows countdown(1) instead of recording. The refusal
  // row uses another text, so the too-small start column shows that the message is replaced.
  const Row rows[] = {
      {idle, {recording, counting, refused, same, same, same, same, same, same, same, same, same}},
      {Phase::countdown(2),
       {same, same, same, same, same, Phase::countdown(1), idle, same, same, idle, idle, same}},
      {recording,
       {same, same, same, recording, counting, same, dropped, paused, same, kept, kept, kept}},
      {paused,
       {same, same, same, recording, counting, same, dropped, same, recording, kept, kept, kept}},
      {kept, {same, same, same, same, same, same, same, same, same, same, same, same}},
      {dropped, {same, same, same, same, same, same, same, same, same, same, same, same}},
      {Phase::refused("An earlier refusal."),
       {recording, counting, refused, same, same, same, idle, same, same, same, same, same}},
  };
  for (const Row& row : rows) {
    // Guards the column index below against a row of the wrong length.
    ASSERT_EQ(row.next.size(), events.size());
    for (std::size_t column = 0; column < events.size(); ++column) {
      const Phase expected = row.next[column].value_or(row.phase);
      EXPECT_EQ(reduce(row.phase, events[column]), expected)
          << "from " << ::testing::PrintToString(row.phase) << ", column " << column;
    }
  }
}

// Probes one byte on each side of the 2 GiB minimum and the int64 extremes; anything below the
// minimum is refused with or without a countdown.
TEST(RecordingPhase, StartNeedsTheMinimumFreeSpace) {
  struct Case {
    std::int64_t freeBytes;
    bool countdown;
    Phase expected;
  };
  const Case cases[] = {
      {2'147'483'648, false, Phase::recording()},
      {2'147'483'648, true, Phase::countdown(3)},
      {std::numeric_limits<std::int64_t>::max(), false, Phase::recording()},
      {2'147'483'647, true, Phase::refused(kNoSpace)},
      {2'147'483'647, false, Phase::refused(kNoSpace)},
      {0, false, Phase::refused(kNoSpace)},
      {-1, true, Phase::refused(kNoSpace)},
      {std::numeric_limits<std::int64_t>::min(), false, Phase::refused(kNoSpace)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reduce(Phase::idle(), Event::start(c.freeBytes, c.countdown)), c.expected)
        << c.freeBytes << " bytes, countdown " << c.countdown;
  }
}

TEST(RecordingPhase, CountdownTicksDownToRecording) {
  Phase phase = reduce(Phase::idle(), Event::start(minimumFreeBytes, true));
  std::vector<Phase> seen = {phase};
  // The cap of ten phases ends the loop if recording is never reached, so such a failure shows as
  // a mismatch instead of a hang.
  while (phase != Phase::recording() && seen.size() < 10) {
    phase = reduce(phase, Event::tick());
    seen.push_back(phase);
  }
  EXPECT_EQ(seen, (std::vector<Phase>{Phase::countdown(3), Phase::countdown(2), Phase::countdown(1),
                                      Phase::recording()}));

  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  constexpr auto highest = std::numeric_limits<std::int64_t>::max();
  // Counts of one or less go straight to recording, down to the lowest int64, and the highest only
  // drops by one, so no tick overflows.
  EXPECT_EQ(reduce(Phase::countdown(0), Event::tick()), Phase::recording());
  EXPECT_EQ(reduce(Phase::countdown(-4), Event::tick()), Phase::recording());
  EXPECT_EQ(reduce(Phase::countdown(lowest), Event::tick()), Phase::recording());
  EXPECT_EQ(reduce(Phase::countdown(highest), Event::tick()), Phase::countdown(highest - 1));
}

TEST(RecordingPhase, EqualityComparesPayloads) {
  const Phase first = Phase::refused(kNoSpace), again = Phase::refused(kNoSpace);
  const Phase other = Phase::refused("Another reason.");
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // Texts compare by canonical equivalence: a composed "é" equals "e" and a combining accent.
  EXPECT_EQ(Phase::refused("Caf\u00e9 full."), Phase::refused("Cafe\u0301 full."));
  EXPECT_NE(Phase::refused("Caf\u00e9 full."), Phase::refused("Cafe full."));
  EXPECT_NE(Phase::countdown(2), Phase::countdown(3));
  EXPECT_NE(Phase::finishing(true), Phase::finishing(false));
  EXPECT_NE(Phase::idle(), Phase::recording());
  // Events compare field-wise too, including the countdown flag of a start and of a restart.
  EXPECT_EQ(Event::start(5, true), Event::start(5, true));
  EXPECT_NE(Event::start(5, true), Event::start(5, false));
  EXPECT_NE(Event::restart(true), Event::restart(false));
  EXPECT_NE(Event::stop(), Event::cancel());
}

TEST(RecordingLimit, StatesAtTheBounds) {
  struct Case {
    double recorded;
    LimitState expected;
  };
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Each bound belongs to the later state: 840 warns and 900 is reached, while values a thousandth
  // below stay in the earlier state; NaN and negative infinity count as fine.
  const Case cases[] = {
      {0, LimitState::fine},          {-1, LimitState::fine},
      {839.999, LimitState::fine},    {840.0, LimitState::warning},
      {899.999, LimitState::warning}, {900.0, LimitState::reached},
      {3600, LimitState::reached},    {inf, LimitState::reached},
      {-inf, LimitState::fine},       {std::nan(""), LimitState::fine},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordingLimit::state(c.recorded), c.expected) << c.recorded;
  }
}

}  // namespace
}  // namespace orvex
