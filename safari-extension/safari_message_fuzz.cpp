// Arbitrary text as the items of a request from Safari, read as the library's entry point reads
// them, handled on a private shared folder. Every request must be completed with one reply item.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/bounded_json.hpp"
#include "safari-extension/fuzz_folder.hpp"
#include "safari-extension/safari_web_extension_handler.hpp"

namespace {

namespace fs = std::filesystem;

fs::path folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = orvex::fuzzing::privateSharedFolder();
  // No session bus: a delivered message's notification goes nowhere, as when nobody listens.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  auto items = platform::parseBoundedJSON(data, data + size);
  ExtensionContext request(std::move(items));
  SafariWebExtensionHandler([] { return folder; }).beginRequest(request);
  const auto& reply = request.returnedItems();
  if (!reply || !reply->is_array() || reply->size() != 1) std::abort();
  if (!ExtensionContext::firstMessage(*reply)) std::abort();
  (void)reply->dump();
  // Messages delivered to the application pile up otherwise.
  std::error_code ignored;
  fs::remove_all(folder / SafariWebExtensionHandler::inboxName, ignored);
  return 0;
}
