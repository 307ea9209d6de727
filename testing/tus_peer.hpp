#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url_session.hpp"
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

// In a test body: skips the test when the peer is missing, or fails it where the peer is required.
#define ORVEX_NEEDS_TUS_PEER()                                                            \
  do {                                                                                    \
    if (!::orvex::testing::tusPeerInstalled()) {                                          \
      if (::orvex::testing::tusPeerRequired()) FAIL() << "the tus peer is not installed"; \
      GTEST_SKIP() << "the tus peer is not installed; run tools/install-deps";            \
    }                                                                                     \
  } while (false)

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

// Creates an upload of `size` bytes on the server at `origin`, as the service does before it
// hands out an upload URL, and returns the upload's URL ("Location"). Throws std::runtime_error
// when the server does not answer 201 with a location.
inline std::string createTusUpload(const std::string& origin, std::int64_t size) {
  platform::URLSession session;
  platform::HTTPRequest create;
  create.method = "POST";
  create.url = origin + "/files";
  create.headers = {{"Tus-Resumable", "1.0.0"}, {"Upload-Length", std::to_string(size)}};
  platform::HTTPReply created = session.send(create);
  if (created.status != 201) throw std::runtime_error("tus server did not create the upload");
  for (const auto& [name, value] : created.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "location") return value;
  }
  throw std::runtime_error("tus server named no upload location");
}

}  // namespace orvex::testing
