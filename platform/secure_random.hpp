#pragma once

#include <cstddef>

#include "platform/bytes.hpp"

namespace orvex::platform {

// `count` bytes from the system's cryptographically secure random source. The source is relied
// on: when it cannot give bytes the program ends (abort) instead of going on with predictable
// values.
Bytes randomBytes(std::size_t count);

}  // namespace orvex::platform
