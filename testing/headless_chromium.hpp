#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace orvex::testing {

// A headless Chromium (Debian package chromium-headless-shell) with its DevTools endpoint on
// 127.0.0.1 at a port of the browser's choosing, a fresh profile in a temporary folder, and a
// process group of its own that is killed as a whole when the object goes away.
class HeadlessChromium {
 public:
  // Starts the browser showing `url` and waits (up to `startTimeout`) until it has written its
  // DevTools port. Throws std::runtime_error when it is not installed or does not come up.
  explicit HeadlessChromium(const std::string& url = "about:blank",
                            std::chrono::milliseconds startTimeout = std::chrono::seconds(60));
  ~HeadlessChromium();
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // Whether the browser is installed here.
  static bool available();

  std::uint16_t port() const { return port_; }
  // The browser's own process (the leader of its group).
  pid_t pid() const { return process_->pid(); }

 private:
  TempDir profile_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace orvex::testing
