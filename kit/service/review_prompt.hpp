#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/internet_date.hpp"

namespace orvex {

// The least time between two review prompts: 120 days.
inline constexpr std::chrono::seconds reviewInterval{10'368'000};

// Whether the application may ask for a review now: never while `count` is below 3; always when
// the user was never asked; otherwise when at least reviewInterval has passed since `lastAsked`
// (a `lastAsked` later than `now` gives false).
bool shouldAskForReview(std::int64_t count, const std::optional<platform::Instant>& lastAsked,
                        platform::Instant now);

}  // namespace orvex
