// The two kinds of DevTools input the Electron capture reads. A first byte that is even makes
// the rest a target list (GET /json/list), read as the capture reads it; an odd one
// makes it a WebSocket message, whose page report must be a JSON object.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "kit/bridge/electron_capture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvex::ElectronCapture;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    auto pages = ElectronCapture::pageTargets(text);
    if (!pages) return 0;
    for (const auto& page : *pages) {
      if ((page.type != "page" && page.type != "webview") || !page.webSocketDebuggerUrl) {
        std::abort();
      }
    }
    return 0;
  }
  auto report = ElectronCapture::pageReport(text);
  if (report && !nlohmann::json::parse(report->payload, nullptr, false).is_object()) std::abort();
  return 0;
}
