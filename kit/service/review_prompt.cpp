#include "kit/service/review_prompt.hpp"

namespace orvex {

bool shouldAskForReview(std::int64_t count, const std::optional<platform::Instant>& lastAsked,
                        platform::Instant now) {
  if (count < 3) return false;
  if (!lastAsked) return true;
  std::chrono::duration<double> since = now - *lastAsked;
  return since.count() >= static_cast<double>(reviewInterval.count());
}

}  // namespace orvex
