// Arbitrary bytes as the "safari-outbox.json" that the application leaves for the extension.
// An outbox holding a JSON array is handed over whole and removed; any other is put back byte for
// byte, so that nothing the application queued is ever lost.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "safari-extension/fuzz_folder.hpp"
#include "safari-extension/safari_web_extension_handler.hpp"

namespace {

namespace fs = std::filesystem;

fs::path folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = orvex::fuzzing::privateSharedFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvex;
  const fs::path outbox = folder / SafariWebExtensionHandler::outboxName;
  {
    std::ofstream out(outbox, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
  }
  const auto commands = SafariWebExtensionHandler([] { return folder; }).takeOutbox();
  if (!commands.is_array()) std::abort();

  std::ifstream in(outbox, std::ios::binary);
  if (in) {
    // Put back: untouched, and nothing handed over.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!commands.empty() || kept != std::string(reinterpret_cast<const char*>(data), size)) {
      std::abort();
    }
  } else if (commands != nlohmann::json::parse(data, data + size, nullptr, false)) {
    // Taken: exactly the array the file held.
    std::abort();
  }
  // No taken copy is left behind either way.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != outbox) std::abort();
  }
  std::error_code ignored;
  fs::remove(outbox, ignored);
  return 0;
}
