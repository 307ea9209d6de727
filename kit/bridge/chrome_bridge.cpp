#include "kit/bridge/chrome_bridge.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <system_error>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace orvex {
namespace fs = std::filesystem;

namespace {

fs::path userFolder(std::optional<fs::path> folder, const char* what) {
  if (!folder) {
    throw fs::filesystem_error(std::string("the user has no ") + what + " folder",
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  return *std::move(folder);
}

}  // namespace

fs::path ChromeBridge::socketURL() {
  return userFolder(platform::applicationSupportDirectory(), "application data") /
         std::string(hostName) / "chrome.sock";
}

fs::path ChromeBridge::manifestURL() {
  return userFolder(platform::configDirectory(), "configuration") / "google-chrome" /
         "NativeMessagingHosts" / (std::string(hostName) + ".json");
}

Bytes ChromeBridge::manifest(const fs::path& helper) {
  // nlohmann::json keeps object keys in a sorted map, so the member order never changes.
  nlohmann::json origins = nlohmann::json::array();
  for (auto id : extensionIDs) origins.push_back("chrome-extension://" + std::string(id) + "/");
  nlohmann::json manifest = {
      {"allowed_origins", origins},
      {"description", "Orvex for Mac"},
      {"name", std::string(hostName)},
      {"path", helper.string()},
      {"type", "stdio"},
  };
  try {
    std::string text = manifest.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    text.push_back('\n');
    return toBytes(text);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

bool ChromeBridge::install(const fs::path& helper, const fs::path& at) {
  Bytes bytes = manifest(helper);
  if (bytes.empty()) {
    throw fs::filesystem_error("cannot encode the host manifest for", helper, at,
                               std::make_error_code(std::errc::illegal_byte_sequence));
  }
  if (auto existing = platform::readFile(at); existing && *existing == bytes) return false;
  platform::createDirectories(at.parent_path());
  // The browser reads the manifest, so it stays readable by everyone like any installed file.
  platform::writeFileAtomically(at, bytes, 0644);
  return true;
}

}  // namespace orvex
