#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.hpp"

namespace orvex::testing {

// The public half of a fresh key pair for an unpacked browser extension: the manifest's "key"
// fixes the extension's identifier, so a test knows it before the browser loads the extension.
struct ExtensionKey {
  std::string manifestKey;  // base64 of the DER-encoded public key
  std::string id;           // the first 32 hex digits of its SHA-256, with 0-f written as a-p
};

// Makes a new RSA key pair and returns the public half. Throws std::runtime_error on failure.
ExtensionKey newExtensionKey();

// The full Chromium (Debian package chromium) in headless mode with one unpacked extension
// loaded, a profile folder that the caller prepares (the browser reads per-user native-messaging
// hosts from its NativeMessagingHosts/ folder), and a process group of its own that is killed
// as a whole when the object goes away.
class ExtensionChromium {
 public:
  struct Options {
    std::filesystem::path extension;  // the unpacked extension's folder
    std::filesystem::path profile;    // the user-data folder
    // Variables set in the browser's environment; the processes it starts inherit them.
    std::map<std::string, std::string> environment;
  };

  // Starts the browser. Throws std::system_error when it cannot be started at all.
  explicit ExtensionChromium(const Options& options);
  ~ExtensionChromium();
  ExtensionChromium(const ExtensionChromium&) = delete;
  ExtensionChromium& operator=(const ExtensionChromium&) = delete;

  // Whether the browser is installed here.
  static bool available();

  // The browser's own process (the leader of its group).
  pid_t pid() const { return process_->pid(); }

  // Waits for the browser's own process to end; its wait status, or absent on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout) { return process_->wait(timeout); }

  // Kills the browser's own process alone, as a crash would: the processes it started are left
  // to notice on their own.
  void killBrowser();

 private:
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace orvex::testing
