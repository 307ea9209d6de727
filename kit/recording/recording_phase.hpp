#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "kit/recording/recording_event.hpp"

namespace orvex {

// A start needs at least this many free bytes (2 GiB) on the disk that will hold the recording.
inline constexpr std::int64_t minimumFreeBytes = 2'147'483'648;

// The `remaining` count with which every countdown begins.
inline constexpr std::int64_t countdownSeconds = 3;

// The phase of a screen recording, from the user's request to record until it is being
// finished. A plain value that the caller owns and replaces with each result of `reduce`;
// field-wise equality (two refusals are equal when their texts are canonically equivalent).
class RecordingPhase {
 public:
  // Not recording.
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  // Counting down before the capture starts, `remaining` whole seconds left.
  struct Countdown {
    std::int64_t remaining = countdownSeconds;
    bool operator==(const Countdown&) const = default;
  };
  // Capturing.
  struct Recording {
    bool operator==(const Recording&) const = default;
  };
  // Capture paused by the user.
  struct Paused {
    bool operator==(const Paused&) const = default;
  };
  // The recording is over: `keep` is true after a stop, a lost capture or the length limit,
  // false after a cancel, which throws the recording away.
  struct Finishing {
    bool keep = false;
    bool operator==(const Finishing&) const = default;
  };
  // A start was refused; `message` is the text for the user. Texts compare by canonical
  // equivalence, like every text of a record.
  struct Refused {
    std::string message;
    bool operator==(const Refused& other) const;
  };

  using Case = std::variant<Idle, Countdown, Recording, Paused, Finishing, Refused>;

  // One constructor per case. Defined out of line: GCC 12 misreads the inlined destruction of
  // a known case as freeing the text of `Refused` (-Wfree-nonheap-object).
  static RecordingPhase idle();
  static RecordingPhase countdown(std::int64_t remaining);
  static RecordingPhase recording();
  static RecordingPhase paused();
  static RecordingPhase finishing(bool keep);
  static RecordingPhase refused(std::string message);

  // Wraps one case; the default is `idle`.
  RecordingPhase(Case value = Idle{})
      : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  // The case with its payload, for `std::visit` or `std::get_if`.
  const Case& value() const { return value_; }

  bool operator==(const RecordingPhase&) const = default;

 private:
  Case value_;
};

// The next phase after `event` in `phase`. Pure; never fails: an event that does not apply to
// the phase returns the phase unchanged, payload included.
//   - A start from `idle` or `refused` is refused with "Orvex needs 2 GB of free disk space to
//     record." when `freeBytes` is below `minimumFreeBytes`; otherwise it counts down from
//     `countdownSeconds` or records at once, as `countdown` says.
//   - A restart from `recording` or `paused` counts down again or records at once; free space
//     plays no part.
//   - A tick in `countdown(n)` gives `recording` when n is 1 or less, else `countdown(n - 1)`.
//   - Cancel, stop or a lost capture during the countdown return to `idle`; from `recording` or
//     `paused` they, and the length limit, lead to `finishing` (keep is false only for cancel).
//   - Pause and resume switch between `recording` and `paused`; cancel dismisses a refusal.
//   - No event leaves `finishing`.
RecordingPhase reduce(const RecordingPhase& phase, const RecordingEvent& event);

}  // namespace orvex
