/*
 * Builds each phase case and computes the next phase in reduce. reduce visits the current phase
 * and hands the event to one helper per group: waiting for idle and refused, countingDown for a
 * countdown, and capturing for recording and paused; finishing comes back as is. Each helper
 * inspects the event and returns the given phase, payload included, for any event it does not
 * handle. Start and restart share the choice between a countdown and recording at once, but only a
 * start checks free space.
 */
#include "kit/recording/recording_phase.hpp"

#include <type_traits>
#include <utility>

#include "platform/unicode.hpp"

namespace orvex {

// Compares messages by canonical equivalence rather than byte by byte, so a composed and a
// decomposed accent match; the defaulted equality of RecordingPhase relies on this for refusals.
bool RecordingPhase::Refused::operator==(const Refused& other) const {
  return platform::canonicallyEqual(message, other.message);
}

RecordingPhase RecordingPhase::idle() { return Case{Idle{}}; }
RecordingPhase RecordingPhase::countdown(std::int64_t remaining) {
  return Case{Countdown{remaining}};
}
RecordingPhase RecordingPhase::recording() { return Case{Recording{}}; }
RecordingPhase RecordingPhase::paused() { return Case{Paused{}}; }
RecordingPhase RecordingPhase::finishing(bool keep) { return Case{Finishing{keep}}; }
RecordingPhase RecordingPhase::refused(std::string message) {
  return Case{Refused{std::move(message)}};
}

namespace {

using Event = RecordingEvent;
using Phase = RecordingPhase;

// Free space is checked before the countdown flag, so too little space refuses either way. Exactly
// minimumFreeBytes passes: 2'147'483'648 bytes records, while 2'147'483'647 is refused, as is any
// zero or negative count.
Phase startRule(const Event::Start& start) {
  if (start.freeBytes < minimumFreeBytes) {
    return Phase::refused("Orvex needs 2 GB of free disk space to record.");
  }
  return start.countdown ? Phase::countdown(countdownSeconds) : Phase::recording();
}

// The same choice as a start, but without the free-space check.
Phase restartRule(const Event::Restart& restart) {
  return restart.countdown ? Phase::countdown(countdownSeconds) : Phase::recording();
}

// Idle and refused differ only in what a cancel does.
Phase waiting(const Phase& phase, const Event& event, bool cancelGivesIdle) {
  if (const auto* start = std::get_if<Event::Start>(&event.value())) return startRule(*start);
  // Cancel only changes a refusal; from idle the phase comes back unchanged, which is idle anyway.
  if (cancelGivesIdle && std::holds_alternative<Event::Cancel>(event.value())) return Phase::idle();
  return phase;
}

Phase countingDown(const Phase& phase, std::int64_t remaining, const Event& event) {
  return std::visit(
      [&](const auto& e) -> Phase {
        using E = std::decay_t<decltype(e)>;
        // From countdown(3), ticks give countdown(2), countdown(1), then recording; zero or
        // negative counts also go straight to recording.
        if constexpr (std::is_same_v<E, Event::Tick>) {
          // Checked before subtracting, so no count (the lowest included) can overflow.
          return remaining <= 1 ? Phase::recording() : Phase::countdown(remaining - 1);
        } else if constexpr (std::is_same_v<E, Event::Cancel> || std::is_same_v<E, Event::Stop> ||
                             std::is_same_v<E, Event::CaptureLost>) {
          // Stop and a lost capture leave a countdown for idle rather than finishing; a length
          // limit, like any other event, keeps the count.
          return Phase::idle();
        } else {
          return phase;
        }
      },
      event.value());
}

// Recording and paused share every rule but the pause and resume switch.
Phase capturing(const Phase& phase, const Event& event, bool paused) {
  return std::visit(
      [&](const auto& e) -> Phase {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Event::Restart>) {
          return restartRule(e);
        } else if constexpr (std::is_same_v<E, Event::Cancel>) {
          return Phase::finishing(false);
        } else if constexpr (std::is_same_v<E, Event::Stop> ||
                             std::is_same_v<E, Event::CaptureLost> ||
                             std::is_same_v<E, Event::LimitReached>) {
          return Phase::finishing(true);
        } else if constexpr (std::is_same_v<E, Event::Pause>) {
          // A repeated pause, like a resume while recording, returns the phase unchanged.
          return paused ? phase : Phase::paused();
        } else if constexpr (std::is_same_v<E, Event::Resume>) {
          return paused ? Phase::recording() : phase;
        } else {
          return phase;
        }
      },
      event.value());
}

}  // namespace

RecordingPhase reduce(const RecordingPhase& phase, const RecordingEvent& event) {
  return std::visit(
      [&](const auto& p) -> Phase {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Phase::Idle>) {
          return waiting(phase, event, false);
        } else if constexpr (std::is_same_v<P, Phase::Refused>) {
          return waiting(phase, event, true);
        } else if constexpr (std::is_same_v<P, Phase::Countdown>) {
          return countingDown(phase, p.remaining, event);
        } else if constexpr (std::is_same_v<P, Phase::Recording>) {
          return capturing(phase, event, false);
        } else if constexpr (std::is_same_v<P, Phase::Paused>) {
          return capturing(phase, event, true);
        } else {
          // Fails to compile if a case is added to Case without a branch above.
          static_assert(std::is_same_v<P, Phase::Finishing>);
          return phase;
        }
      },
      phase.value());
}

}  // namespace orvex
