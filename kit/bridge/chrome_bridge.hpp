#pragma once

#include <array>
#include <filesystem>
#include <string_view>

#include "platform/bytes.hpp"

namespace orvex {

// The fixed names and places that tie the browser, the relay program and the desktop
// application together, and the installer of the browser's native-messaging host manifest.
struct ChromeBridge {
  ChromeBridge() = delete;

  // The native-messaging host name: the manifest's "name", the stem of its file name and the
  // folder under the application data folder that holds the socket.
  static constexpr std::string_view hostName = "dev.orvex.mac";
  // The file name of the relay program.
  static constexpr std::string_view helperName = "orvex-chrome-bridge";
  // The browser extensions allowed to start the host, in manifest order.
  static constexpr std::array<std::string_view, 2> extensionIDs = {
      "pobnmlkjihgfedcbaponmlkjihgfedcb", "ghghijijklklmnmnopopababcdcdefef"};

  // <application data folder>/dev.orvex.mac/chrome.sock, where the application's socket server
  // listens and the relay connects. Computed afresh on every call.
  // Throws std::filesystem::filesystem_error when the user has no application data folder.
  static std::filesystem::path socketURL();

  // <configuration folder>/google-chrome/NativeMessagingHosts/dev.orvex.mac.json: the folder of
  // per-user native-messaging hosts that the browser reads ($XDG_CONFIG_HOME when absolute, else
  // ~/.config). Computed afresh on every call.
  // Throws std::filesystem::filesystem_error when the user has no configuration folder.
  static std::filesystem::path manifestURL();

  // The host manifest for the relay program at `helper`: pretty-printed UTF-8 JSON with its keys
  // sorted ("allowed_origins", "description", "name", "path", "type"); the same bytes on every
  // call for the same helper. "path" holds the plain path, blanks and all. Empty when the
  // manifest cannot be encoded (a path that is not valid UTF-8).
  static Bytes manifest(const std::filesystem::path& helper);

  // Writes the manifest for `helper` to `at` (normally manifestURL()), creating the folders on
  // the way. Returns true when it wrote the file and false when the file already held exactly
  // those bytes (then nothing is written and no folder is created). The write is atomic: on
  // failure an earlier manifest stays as it was.
  // Throws std::filesystem::filesystem_error when the manifest cannot be encoded (the file is
  // left untouched), a folder cannot be created or the file cannot be written.
  static bool install(const std::filesystem::path& helper, const std::filesystem::path& at);
};

}  // namespace orvex
