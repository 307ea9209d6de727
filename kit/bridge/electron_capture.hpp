#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"
#include "platform/log.hpp"

namespace orvex {

// The logger of the Electron capture: subsystem "dev.orvex.mac", category "electron". Created on
// first use, once, even when first used from several threads.
const platform::Logger& electronLog();

// Captures what a page script reports from the pages of a local Electron (Chromium-based)
// application over the DevTools protocol. It attaches to every page the application's DevTools
// endpoint on 127.0.0.1 lists, injects `script` into each (into the open document and every
// later one), and stores each call of the page-side function `__orvexEmit(text)` whose text is
// a JSON object, stamped with its "at" (milliseconds since 1970) or the time of arrival. A
// watcher looks for new pages every 2 seconds while the capture runs.
//
// Threads: start() and stop() are called by one owner, one at a time; events() and navigate()
// may be called from any thread. The capture runs one I/O thread for its connections and one
// watcher thread while started; stop() and the destructor end and join both, so no callback
// outlives the object.
class ElectronCapture {
 public:
  // One entry of the DevTools target list (GET /json/list).
  struct Target {
    std::string id;    // the target's identifier; connections are keyed by it
    std::string type;  // kind of target; "page" and "webview" are attachable
    std::string url;   // address of the document shown
    std::optional<std::string> webSocketDebuggerUrl;  // the target's DevTools WebSocket address
    bool operator==(const Target&) const = default;
  };

  // Largest WebSocket message a connection accepts; a larger one fails the connection.
  static constexpr std::size_t maxSocketMessage = 16 * 1024 * 1024;
  // Bound on the payload bytes kept; the oldest events are dropped beyond it.
  static constexpr std::int64_t eventBufferLimit = 64 * 1024 * 1024;
  // Pause between two passes of the watcher.
  static constexpr std::chrono::seconds watchInterval{2};
  // Time-out of one target-list request.
  static constexpr std::chrono::seconds targetsTimeout{2};
  // The page-side function through which the page script reports.
  static constexpr std::string_view bindingName = "__orvexEmit";

  // A stopped capture of the DevTools endpoint on 127.0.0.1:`port`. Opens nothing.
  ElectronCapture(std::int64_t port, std::string script);
  // Stops the capture (see stop()).
  ~ElectronCapture();
  ElectronCapture(const ElectronCapture&) = delete;
  ElectronCapture& operator=(const ElectronCapture&) = delete;

  std::int64_t port() const;

  // Fetches the target list, attaches every page in it and starts the watcher. True when the
  // endpoint answered with a list (also an empty one); false, with nothing changed, when it did
  // not answer usably. Pages are attached only at ws:// addresses on 127.0.0.1, localhost or
  // [::1]; others are skipped. On a running capture the listed pages are connected afresh
  // (their old connections closed), the connections of pages no longer listed are closed, and
  // the watcher is restarted.
  bool start();

  // Ends the watcher, then closes every connection with code 1001 (going away) and waits for
  // the closes to finish (at most about 2 seconds for a peer that does not answer). Stored
  // events and the message counter stay; start() may be called again.
  void stop();

  // The stored payloads with from <= at <= to, in arrival order, as one JSON array text: "[",
  // the payloads exactly as the pages sent them separated by ",", then "]".
  Bytes events(std::int64_t from, std::int64_t to) const;

  // Asks one connected page (the first by target id) to load `url`; does nothing when no page
  // is connected.
  void navigate(std::string_view url);

  // The attachable pages of the DevTools endpoint on 127.0.0.1:`port`: GET /json/list with a
  // 2-second time-out, status exactly 200, a JSON array of targets; kept, in the reply's order,
  // are the entries of type "page" or "webview" that have a WebSocket address. Empty when the
  // endpoint lists none. Absent on any failure (no server, time-out, other status, a reply that
  // is not such an array or holds one entry without a text "id", "type" or "url"), or once
  // `cancel` is requested. Never throws, never logs.
  static std::optional<std::vector<Target>> targets(std::int64_t port, std::stop_token cancel = {});
  // The attachable pages of a target-list reply `body`, read by the rules of targets().
  static std::optional<std::vector<Target>> pageTargets(std::string_view body);

  // What a page reported in one DevTools message: the text it passed to `bindingName`, and the
  // time in its "at" when that is a number within 64 bits (a fraction cut off towards zero).
  struct PageReport {
    std::optional<std::int64_t> at;
    std::string payload;
  };

  // The report in `message` when it is a "Runtime.bindingCalled" event of `bindingName` whose
  // text is a JSON object; absent for any other message.
  static std::optional<PageReport> pageReport(std::string_view message);

  // The TCP ports on which process `pid` listens, each once, in the order of their first
  // descriptors. Empty for a process that does not exist or may not be inspected.
  static std::vector<std::int64_t> listeningPorts(std::int32_t pid);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads a target from one entry of the target list. Throws nlohmann::json::exception when the
// entry is not an object, lacks a text "id", "type" or "url", or has a "webSocketDebuggerUrl"
// that is neither a text nor null.
void from_json(const nlohmann::json& json, ElectronCapture::Target& target);

}  // namespace orvex
