#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/child_process.hpp"

namespace orvex::testing {

// The public resumable-upload server (the npm package @tus/server with its file store), run by
// testing/tus/serve.js. Test programs define ORVEX_SOURCE_DIR.
inline std::filesystem::path tusPeerFolder() {
  return std::filesystem::path(ORVEX_SOURCE_DIR) / "testing" / "tus";
}

// Whether tools/install-deps has installed the peer.
inline bool tusPeerInstalled() {
  return std::filesystem::exists(tusPeerFolder() / "node_modules" / "@tus" / "server");
}

// Whether a missing peer is a fault rather than a reason to skip: CI installs it.
inline bool tusPeerRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// Starts the server on 127.0.0.1 at `port` (0: any), storing uploads in `store`, and returns it
// with the port it listens on. Throws std::runtime_error when it does not start.
inline std::pair<std::unique_ptr<ChildProcess>, int> startTusPeer(
    int port, const std::filesystem::path& store) {
  using namespace std::chrono_literals;
  auto peer = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/env", "node", (tusPeerFolder() / "serve.js").string(),
                               std::to_string(port), store.string()});
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    auto some = peer->readSome(1s);
    if (!some) break;
    line.append(some->begin(), some->end());
  }
  if (line.find('\n') == std::string::npos) throw std::runtime_error("tus server did not start");
  return {std::move(peer), std::stoi(line)};
}

}  // namespace orvex::testing
