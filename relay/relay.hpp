#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"

namespace orvex {

// The relay between a browser extension (native messages on `input` and `output`) and the
// desktop application's socket (one message per line). The program keeps exactly one for its
// whole life and runs each loop on a detached thread of its own.
//
// Two locks instead of one: socketMutex_ covers the connection and every write to it, and
// outputMutex_ every write to the extension. A write to the application that waits for it to
// read thus never keeps the application's lines from reaching the extension, so an application
// that writes to this relay while it has stopped reading it cannot wedge both processes. The
// ordering guarantees hold as with one lock: frames to the extension never interleave, a message
// reaches the application whole and never a connection being installed or cleared, and the
// remembered hello reaches a new connection before any later message of the extension.
class Relay {
 public:
  // The marker of a hello message: "type":"hello" with its quotes and no blanks.
  static constexpr std::string_view helloMarker = R"("type":"hello")";
  static constexpr std::string_view runningNotice = R"({"type":"app","running":true})";
  static constexpr std::string_view notRunningNotice = R"({"type":"app","running":false})";
  static constexpr std::size_t readChunkSize = 65536;
  static constexpr std::chrono::seconds reconnectInterval{2};
  static constexpr std::chrono::seconds disconnectPause{1};

  // `socketPath` is the application's socket; an empty path never connects.
  Relay(int input, int output, std::string socketPath);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Reads native messages from the extension and passes them on until the input ends or fails,
  // then returns (the program then exits with status 0).
  void runInput();

  // Connects to the application, passes its lines on to the extension and reconnects after a
  // loss, for ever. Never returns.
  [[noreturn]] void runSocket();

 private:
  // Both pass on every message of one read with a single write, in order.
  void forwardToApplication(std::vector<Bytes> messages);
  void sendToExtension(const std::vector<Bytes>& messages);
  void sendToExtension(std::string_view notice);
  void appConnected(int fd);
  void appDisconnected(int fd);

  const int input_;
  const int output_;
  const std::string socketPath_;

  std::mutex socketMutex_;
  std::optional<int> app_;      // guarded by socketMutex_
  std::optional<Bytes> hello_;  // guarded by socketMutex_

  std::mutex outputMutex_;  // held across every write to output_
};

}  // namespace orvex
