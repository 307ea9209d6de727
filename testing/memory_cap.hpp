#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace orvex::testing {

// Runs `body` in a forked child whose address space may grow by at most `budget` bytes beyond
// what the test process already maps (setrlimit RLIMIT_AS), and returns the value `body`
// returned (0...255) as the child's exit status. Absent when the child could not be started, was
// ended by a signal, or did not end within a minute. An allocation past the budget fails inside
// the child as it would in a process short of memory.
std::optional<int> runWithMemoryBudget(std::size_t budget, const std::function<int()>& body);

// False in builds whose sanitizers reserve terabytes of address space up front, where an
// address-space cap cannot measure anything; tests that need one skip there.
bool memoryBudgetsWork();

}  // namespace orvex::testing
