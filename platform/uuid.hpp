#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::platform {

// A universally unique identifier: 16 bytes, compared and ordered by those bytes.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A new random (version 4) identifier from the system's random source.
  static Uuid random();

  // Reads the 36-character form (8-4-4-4-12 hexadecimal digits with hyphens) in upper or lower
  // case. Absent for any other text, including surrounding spaces or braces.
  static std::optional<Uuid> parse(std::string_view text);

  // The 36-character form with upper-case hexadecimal digits.
  std::string string() const;

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;
};

// A new random (version 4) identifier in its upper-case text form, e.g.
// "5D3F0C7E-9A51-4B6B-8E2D-0F6C1A7B9E44".
std::string randomUUIDString();

}  // namespace orvex::platform
