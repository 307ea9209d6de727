#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvex::testing {

// Redaction field names "<unit>x" (a CJK or Hangul unit, then "x"). With `inOneRun`, the units
// whose steps from the name finder's state for "x" fell into one run of slots when the finder
// placed its steps with a fixed hash, nearest after the slot of the step for "e", so that looking
// up "ex" in a text walked the whole run; else the first `count` units in order. `xState` is the
// number of the state for "x": 1 when these names lead the rules, 14 after "password" and
// "token".
std::vector<std::string> unitXNames(std::size_t count, std::uint32_t xState, bool inOneRun);

}  // namespace orvex::testing
