#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/bridge/native_message_reader.hpp"
#include "platform/bytes.hpp"
#include "platform/unique_fd.hpp"

namespace orvex {

// The relay between a browser extension (native messages on `input` and `output`) and the
// desktop application's socket (one message per line). The program keeps exactly one for its
// whole life and runs each loop on a detached thread of its own.
//
// No lock is held while waiting on a peer. socketMutex_ guards the connection and the hello and
// is held only to read or change them; outputMutex_ is held across every write to the
// extension, so frames never interleave. A write to the application waits at most
// writeLimit for the socket to take bytes, and the input thread watches its input while it
// waits, so the end of input ends the process whatever the application does, and a stuck
// application costs only its connection. A message reaches the application whole and never a
// connection being installed or cleared: a connection is installed only once the remembered
// hello has been written to it, so the hello comes before every later message.
class Relay {
 public:
  // The marker of a hello message: "type":"hello" with its quotes and no blanks.
  static constexpr std::string_view helloMarker = R"("type":"hello")";
  static constexpr std::string_view runningNotice = R"({"type":"app","running":true})";
  static constexpr std::string_view notRunningNotice = R"({"type":"app","running":false})";
  static constexpr std::size_t readChunkSize = NativeMessageReader::readChunkSize;
  static constexpr std::chrono::seconds reconnectInterval{2};
  static constexpr std::chrono::seconds disconnectPause{1};
  // How long a write to the application may wait with the socket taking no byte before the
  // connection counts as lost; the same bound as the application's server puts on its writes.
  static constexpr std::chrono::seconds writeLimit{5};

  // `socketPath` is the application's socket; an empty path never connects.
  Relay(int input, int output, std::string socketPath);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Reads native messages from the extension and passes them on until the input ends or fails,
  // then returns (the program then exits with status 0). Also returns when the input ends while
  // a write to the application waits, without waiting for it.
  void runInput();

  // Connects to the application, passes its lines on to the extension and reconnects after a
  // loss, for ever. Never returns.
  [[noreturn]] void runSocket();

 private:
  // Shared by the socket thread, which opens it, and a write of the input thread in progress:
  // the descriptor is closed when both have let go, so its number is never reused under either.
  using Connection = std::shared_ptr<const platform::UniqueFd>;
  using Message = std::shared_ptr<const NativeMessageReader::Message>;
  enum class WriteResult { written, failed, inputEnded };

  // Passes on every message of one read with a single write, in order. False when the input
  // ended while the write waited.
  bool forwardToApplication(std::vector<NativeMessageReader::Message> messages);
  // Writes the parts to the application, waiting at most writeLimit for each byte to be taken;
  // when `watchInput` is set, gives up as soon as the input hangs up.
  WriteResult writeToApplication(std::vector<std::span<const std::uint8_t>> parts, int fd,
                                 bool watchInput);
  // Frames the messages and writes them to the extension with one gathered write.
  void sendToExtension(std::span<const std::span<const std::uint8_t>> messages);
  void sendToExtension(std::string_view notice);
  // Replays the hello and installs the connection; false when the replay failed.
  bool appConnected(const Connection& connection);
  void appDisconnected(const Connection& connection);
  // One connection's life on the socket thread, from its install to its loss.
  void serve(const Connection& connection);

  const int input_;
  const int output_;
  const std::string socketPath_;

  std::mutex socketMutex_;
  Connection app_;  // guarded by socketMutex_
  Message hello_;   // guarded by socketMutex_

  std::mutex outputMutex_;  // held across every write to output_
};

}  // namespace orvex
