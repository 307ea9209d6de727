// Feeds arbitrary bytes, split at an input-chosen point into two reads, to JSONLines::take.
// Every line taken is non-empty and holds no 0x0A; the lines, each followed by 0x0A, then what
// stays buffered, give back the input with its empty lines left out.
#include <cstdlib>
#include <vector>

#include "kit/bridge/json_lines.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  Bytes buffer(data + 1, data + 1 + split);
  std::vector<Bytes> lines = JSONLines::take(buffer);
  buffer.insert(buffer.end(), data + 1 + split, data + size);
  for (Bytes& line : JSONLines::take(buffer)) lines.push_back(std::move(line));

  Bytes again;
  for (const Bytes& line : lines) {
    if (line.empty()) std::abort();
    for (std::uint8_t byte : line) {
      if (byte == 0x0A) std::abort();
    }
    again.insert(again.end(), line.begin(), line.end());
    again.push_back(0x0A);
  }
  again.insert(again.end(), buffer.begin(), buffer.end());
  Bytes expected;
  for (std::size_t i = 1; i < size; ++i) {
    // An empty line is a 0x0A at the start or right after another one.
    if (data[i] == 0x0A && (expected.empty() || expected.back() == 0x0A)) continue;
    expected.push_back(data[i]);
  }
  if (again != expected) std::abort();
  return 0;
}
