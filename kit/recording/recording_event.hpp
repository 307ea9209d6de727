#pragma once

#include <cstdint>
#include <variant>

namespace orvex {

// Something that happens to a recording, sent by the caller to `reduce` (recording_phase.hpp).
// A plain value with field-wise equality; make one with the named constructors below.
class RecordingEvent {
 public:
  // The user asks to record. `freeBytes` is the free space of the disk that will hold the
  // recording; `countdown` says whether to count down first.
  struct Start {
    std::int64_t freeBytes = 0;
    bool countdown = false;
    bool operator==(const Start&) const = default;
  };
  // The user asks to start the running recording over.
  struct Restart {
    bool countdown = false;
    bool operator==(const Restart&) const = default;
  };
  // One second of the countdown has passed.
  struct Tick {
    bool operator==(const Tick&) const = default;
  };
  // The user abandons the recording, or dismisses a refusal.
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  // The user pauses.
  struct Pause {
    bool operator==(const Pause&) const = default;
  };
  // The user resumes.
  struct Resume {
    bool operator==(const Resume&) const = default;
  };
  // The user stops.
  struct Stop {
    bool operator==(const Stop&) const = default;
  };
  // The capture source went away.
  struct CaptureLost {
    bool operator==(const CaptureLost&) const = default;
  };
  // The recording reached its length limit (see RecordingLimit).
  struct LimitReached {
    bool operator==(const LimitReached&) const = default;
  };

  using Case =
      std::variant<Start, Restart, Tick, Cancel, Pause, Resume, Stop, CaptureLost, LimitReached>;

  static RecordingEvent start(std::int64_t freeBytes, bool countdown) {
    return Case{Start{freeBytes, countdown}};
  }
  static RecordingEvent restart(bool countdown) { return Case{Restart{countdown}}; }
  static RecordingEvent tick() { return Case{Tick{}}; }
  static RecordingEvent cancel() { return Case{Cancel{}}; }
  static RecordingEvent pause() { return Case{Pause{}}; }
  static RecordingEvent resume() { return Case{Resume{}}; }
  static RecordingEvent stop() { return Case{Stop{}}; }
  static RecordingEvent captureLost() { return Case{CaptureLost{}}; }
  static RecordingEvent limitReached() { return Case{LimitReached{}}; }

  // Wraps one case.
  RecordingEvent(Case value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // The case with its payload, for `std::visit` or `std::get_if`.
  const Case& value() const { return value_; }

  bool operator==(const RecordingEvent&) const = default;

 private:
  Case value_;
};

}  // namespace orvex
