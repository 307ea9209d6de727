/*
 * Ranks units of three Unicode blocks by how far forward, around the table, each unit's slot lies
 * from the slot of 'E', and encodes the first count as UTF-8 plus 'x'.
 */
#include "testing/crowded_names.hpp"

#include <algorithm>
#include <utility>

namespace orvex::testing {

std::vector<std::string> unitXNames(std::size_t count, std::uint32_t xState, bool inOneRun) {
  // The table's size once it holds `count` steps from one state.
  int bits = 4;
  // The table gains a bit whenever twice (steps + 2) exceeds it: count 8 reaches 18 > 16 on its
  // last step and ends with 5 bits.
  for (std::size_t steps = 0, i = 1; i < count; ++i) {
    if (2 * (steps + 2) > (std::size_t{1} << bits)) ++bits;
    steps += i == 1 ? 2 : 1;
  }
  auto slot = [&](std::uint32_t u) {
    return ((xState ^ (u * 0x27d4eb2du)) * 0x9e3779b1u) >> (32 - bits);
  };
  const std::uint32_t mask = (1u << bits) - 1, target = slot('E');
  std::vector<std::pair<std::uint32_t, std::uint32_t>> units;  // (distance from target, unit)
  for (auto [from, to] : {std::pair{0x3400u, 0x4dbfu}, {0x4e00u, 0x9fffu}, {0xac00u, 0xd7a3u}}) {
    for (std::uint32_t u = from; u <= to; ++u) {
      units.push_back({inOneRun ? (slot(u) - target) & mask : 0, u});
    }
  }
  // Pairs sort by distance, then unit, so with all distances 0 the units stay in ascending order.
  std::stable_sort(units.begin(), units.end());
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count && i < units.size(); ++i) {
    const std::uint32_t u = units[i].second;  // three bytes of UTF-8
    // All units lie within 0x0800–0xFFFF, so three bytes suffice: 0x4e00 becomes e4 b8 80.
    names.push_back({static_cast<char>(0xe0 | (u >> 12)),
                     static_cast<char>(0x80 | ((u >> 6) & 0x3f)),
                     static_cast<char>(0x80 | (u & 0x3f)), 'x'});
  }
  return names;
}

}  // namespace orvex::testing
