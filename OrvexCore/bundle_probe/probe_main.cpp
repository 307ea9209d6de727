// Prints the kit's resource folder as the lookup finds it, for tests that run this program from
// copied folder layouts. Built twice: with the kit linked in, and with the kit in a shared
// library beside it (ORVEX_PROBE_SHARED), so that the folder of the kit's own file differs from
// the executable's.
//
// With the argument "scripts" (kit linked in only) it reads the scripts of the folder it finds
// instead and prints three lines: "bundler yes" or "bundler no"; "build " and the bundle of a
// build from no events, or "build none"; "page " and the page script's text, or "page none".
#include <cstdio>
#include <cstring>

#ifdef ORVEX_PROBE_SHARED
extern "C" const char* orvexProbeResourceBundle();
#else
#include <string>

#include "OrvexCore/js_bundler.hpp"
#include "OrvexCore/resource_bundle.hpp"
#endif

int main(int argc, char** argv) {
#ifdef ORVEX_PROBE_SHARED
  (void)argc;
  (void)argv;
  std::puts(orvexProbeResourceBundle());
#else
  if (argc > 1 && std::strcmp(argv[1], "scripts") == 0) {
    auto bundler = orvex::JSBundler::create();
    std::printf("bundler %s\n", bundler ? "yes" : "no");
    std::optional<orvex::JSBundler::Result> result;
    if (bundler) result = bundler->build(orvex::asBytes("[]"), 0, 0, {}, {}, {}, {});
    std::printf("build %s\n", result ? std::string(orvex::asText(result->bundle)).c_str() : "none");
    auto page = orvex::JSBundler::pageScript();
    std::printf("page %s\n", page ? page->c_str() : "none");
    return 0;
  }
  std::puts(orvex::resourceBundle().c_str());
#endif
  return 0;
}
