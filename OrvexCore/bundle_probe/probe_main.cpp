// Prints the kit's resource folder as the lookup finds it, for tests that run this program from
// copied folder layouts. Built twice: with the kit linked in, and with the kit in a shared
// library beside it (ORVEX_PROBE_SHARED), so that the folder of the kit's own file differs from
// the executable's.
#include <cstdio>

#ifdef ORVEX_PROBE_SHARED
extern "C" const char* orvexProbeResourceBundle();
#else
#include "OrvexCore/resource_bundle.hpp"
#endif

int main() {
#ifdef ORVEX_PROBE_SHARED
  std::puts(orvexProbeResourceBundle());
#else
  std::puts(orvex::resourceBundle().c_str());
#endif
  return 0;
}
