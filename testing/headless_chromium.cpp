#include "testing/headless_chromium.hpp"

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <stdexcept>

#include "testing/wait.hpp"

namespace orvex::testing {
namespace {

// The browser binary itself, so that the process we start is the one that listens; the
// wrapper script in /usr/bin is the fallback.
const char* browserPath() {
  for (const char* path :
       {"/usr/lib/chromium/chromium-headless-shell", "/usr/bin/chromium-headless-shell"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// The port from the first line of DevToolsActivePort, once the line is complete.
std::uint16_t readActivePort(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string first;
  if (!std::getline(in, first) || in.eof()) return 0;
  unsigned port = 0;
  auto [end, error] = std::from_chars(first.data(), first.data() + first.size(), port);
  if (error != std::errc() || end != first.data() + first.size() || port > 65535) return 0;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

bool HeadlessChromium::available() { return browserPath() != nullptr; }

HeadlessChromium::HeadlessChromium(const std::string& url, std::chrono::milliseconds startTimeout) {
  const char* path = browserPath();
  if (path == nullptr) throw std::runtime_error("chromium-headless-shell is not installed");
  ChildProcess::Options options;
  options.ownProcessGroup = true;
  options.pipeOutput = false;
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{path, "--no-sandbox", "--disable-gpu", "--no-first-run",
                               "--disable-background-networking", "--disable-component-update",
                               "--disable-sync", "--log-level=3", "--remote-debugging-port=0",
                               "--user-data-dir=" + profile_.path().string(), url},
      options);
  const auto file = profile_ / "DevToolsActivePort";
  bool ready = waitUntil(
      [&] {
        port_ = readActivePort(file);
        return port_ != 0 || process_->wait(std::chrono::milliseconds(0)).has_value();
      },
      startTimeout);
  if (!ready || port_ == 0) {
    ::kill(-process_->pid(), SIGKILL);
    throw std::runtime_error("chromium-headless-shell did not start");
  }
}

HeadlessChromium::~HeadlessChromium() {
  // The whole group: the browser leaves renderer and utility processes behind otherwise.
  ::kill(-process_->pid(), SIGKILL);
  process_->wait(std::chrono::seconds(10));
}

}  // namespace orvex::testing
