#pragma once

#include <chrono>
#include <functional>

namespace orvex::testing {

// Checks `condition` every few milliseconds until it holds or `timeout` has passed; returns
// whether it held. For tests that wait for something another thread or process does.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace orvex::testing
