// Splits the input into bundles at 0xFF bytes; a piece whose first byte is even is gzip-encoded
// first (so the fuzzer reaches the JSON side without forging CRCs), an odd one is passed raw.
// Whatever the merge returns must be a decodable bundle holding a JSON object.
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "OrvexCore/gzip.hpp"
#include "kit/bridge/log_bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  std::vector<Bytes> bundles;
  const std::uint8_t* end = data + size;
  for (const std::uint8_t* p = data; p < end;) {
    const std::uint8_t* stop = p;
    while (stop < end && *stop != 0xFF) ++stop;
    if (stop > p) {
      std::span<const std::uint8_t> piece(p + 1, stop);
      if (*p % 2 == 0) {
        bundles.push_back(*Gzip::encode(piece));
      } else {
        bundles.emplace_back(piece.begin(), piece.end());
      }
    }
    p = stop + 1;
  }
  auto merged = LogBundle::merge(bundles);
  if (!merged) return 0;
  auto text = Gzip::decode(*merged);
  if (!text) std::abort();
  auto json = nlohmann::ordered_json::parse(text->begin(), text->end(), nullptr, false);
  if (!json.is_object()) std::abort();
  return 0;
}
