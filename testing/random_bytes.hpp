#pragma once

#include <cstddef>
#include <string>

namespace orvex::testing {

// `size` pseudo-random bytes, the same for the same seed, for contents that must survive a
// transfer unchanged.
std::string randomBytes(std::size_t size, unsigned seed = 7);

}  // namespace orvex::testing
