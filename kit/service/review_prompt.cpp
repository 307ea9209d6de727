#include "kit/service/review_prompt.hpp"

namespace orvex {

bool shouldAskForReview(std::int64_t count, const std::optional<platform::Instant>& lastAsked,
                        platform::Instant now) {
  if (count < 3) return false;
  if (!lastAsked) return true;
  // A prompt later than now is less than any interval ago.
  if (*lastAsked > now) return false;
  // Subtracting the instants themselves overflows when they lie far apart (a prompt stored as
  // the earliest representable instant). Once their order is known, the difference of their
  // ticks fits in 64 unsigned bits, and unsigned arithmetic gives it exactly.
  const std::uint64_t ticks = static_cast<std::uint64_t>(now.time_since_epoch().count()) -
                              static_cast<std::uint64_t>(lastAsked->time_since_epoch().count());
  const std::chrono::duration<double> since =
      std::chrono::duration<double, platform::Instant::period>(static_cast<double>(ticks));
  return since.count() >= static_cast<double>(reviewInterval.count());
}

}  // namespace orvex
