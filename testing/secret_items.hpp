#pragma once

#include <cstdint>
#include <string>

namespace orvex::testing {

// How many items of the session's Secret Service carry these "service" and "account"
// attributes, whatever their schema; -1 when the search fails.
std::int64_t countSecretItems(const std::string& service, const std::string& account);

}  // namespace orvex::testing
