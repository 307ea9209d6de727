#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orvex::platform {

// The SHA-256 digest of `bytes`.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

}  // namespace orvex::platform
