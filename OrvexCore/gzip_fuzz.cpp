// Feeds arbitrary bytes to Gzip::decode; whatever decodes must survive a round trip.
#include <cstdlib>

#include "OrvexCore/gzip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvex::Gzip;
  auto decoded = Gzip::decode({data, size});
  if (!decoded) return 0;
  auto encoded = Gzip::encode(*decoded);
  if (!encoded) std::abort();
  auto again = Gzip::decode(*encoded);
  if (!again || *again != *decoded) std::abort();
  return 0;
}
