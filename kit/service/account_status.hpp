#pragma once

#include <chrono>
#include <optional>

#include "platform/internet_date.hpp"

namespace orvex {

// How long account details stay fresh after a refresh.
inline constexpr std::chrono::seconds staleInterval{60};

// True when there was no refresh, or `now` lies more than staleInterval after it. Exactly
// staleInterval later is still fresh, and a refresh later than `now` is fresh.
bool accountIsStale(const std::optional<platform::Instant>& lastRefresh, platform::Instant now);

// What the screen-recording permission screen does.
enum class ScreenRecordingAction { showPrompt, openSystemSettings };

// `openSystemSettings` when the user was asked before (the system shows its prompt only once),
// `showPrompt` otherwise.
ScreenRecordingAction screenRecordingAction(bool askedBefore);

}  // namespace orvex
