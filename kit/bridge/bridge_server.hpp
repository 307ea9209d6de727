#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/bytes.hpp"
#include "platform/serial_queue.hpp"

namespace orvex {

// The desktop application's end of the browser bridge: a unix-domain stream socket server. Every
// relay program a browser starts connects to it; each complete, non-empty line a relay sends goes
// to onMessage, and send() writes a message as one line to every connected relay.
//
// All state lives on one serial queue of the server's own, and both callbacks run there, one at
// a time. Non-copyable. Destroying the server stops it (closing every socket and removing the
// socket file) after the messages already sent have been written.
class BridgeServer {
 public:
  static constexpr int listenBacklog = 8;
  static constexpr std::size_t readChunkSize = 65536;
  // Pause before a write is retried after EAGAIN or EINTR (a wait for the socket to drain).
  static constexpr std::chrono::microseconds writeRetryDelay{1000};
  // How long a broadcast may wait in all for one relay that does not read its socket before
  // that relay is dropped like one whose write failed, so one stuck relay cannot hold up the
  // others (or wedge a relay that is itself waiting to write to the application) for ever.
  static constexpr std::chrono::seconds broadcastWriteLimit{5};

  // A server for the socket at `path`; it does not listen until start().
  explicit BridgeServer(std::string path);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  const std::string& path() const { return path_; }

  // Called on the server's queue with each complete, non-empty line a relay sends, without its
  // 0x0A. Set before start().
  std::function<void(const Bytes&)> onMessage;
  // Called on the server's queue with the number of connected relays after each one is accepted
  // or dropped (not by stop()). Set before start().
  std::function<void(std::size_t)> onClients;

  // Starts listening: removes whatever file is at the path, creates the missing folders of the
  // path with mode 0700, binds, listens and sets the socket file's mode to 0600. Accepted relays
  // whose credentials name another user are closed at once.
  // Throws std::filesystem::filesystem_error when the path is empty or does not fit a socket
  // address (nothing is touched then) or a folder cannot be created, std::system_error with the
  // system's error code when the socket cannot be created, bound, listened on or given its mode
  // (the socket is closed and its file removed), and std::logic_error when already listening.
  // Waits for the queue: never call from onMessage or onClients.
  void start();

  // Stops listening: closes every relay and the listening socket and removes the socket file,
  // without calling onClients. Unfinished lines are discarded. The server can start again.
  // Waits for the queue: never call from onMessage or onClients.
  void stop();

  // The number of connected relays. Waits for the queue: never call from the callbacks.
  std::size_t clientCount();

  // Writes `message` followed by 0x0A to every relay connected when the write begins, one after
  // the other on the queue, and returns at once. A relay whose write fails (or that stays full
  // for broadcastWriteLimit) is dropped; the others still get the message. The message is not
  // examined: one holding 0x0A arrives as two lines.
  void send(Bytes message);

  // The unix-domain address of `path`: its bytes and a terminating zero. Absent when the path is
  // empty, holds a zero byte or is too long for the address (refused rather than cut short,
  // which would bind one file and then change or remove another).
  static std::optional<sockaddr_un> socketAddress(const std::string& path);

  // Connects a blocking unix-domain stream socket to `path`. Returns its descriptor (close-on-
  // exec), or absent when the socket cannot be created, the path is refused by socketAddress()
  // or the connection fails; no descriptor is left open then.
  static std::optional<int> connect(const std::string& path);

  // Writes every byte to `fd`, retrying after EAGAIN or EINTR. Returns true when all were written
  // (at once for empty bytes), false on any other error or a write of 0 bytes. Writing to a
  // socket whose peer has gone raises no signal.
  static bool write(std::span<const std::uint8_t> bytes, int fd);

  // The same loop for bytes given in parts, written in order as if they were one buffer (one
  // system call for many small messages); gives up (false) once it has waited `limit` in all
  // for a full descriptor to drain, when one is given.
  static bool write(std::span<const std::span<const std::uint8_t>> parts, int fd,
                    std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);
  static bool write(std::initializer_list<std::span<const std::uint8_t>> parts, int fd,
                    std::optional<std::chrono::steady_clock::duration> limit = std::nullopt) {
    return write(std::span<const std::span<const std::uint8_t>>(parts.begin(), parts.size()), fd,
                 limit);
  }

 private:
  struct Client {
    platform::SerialQueue::WatchId watch;
    Bytes buffer;  // the unfinished line
  };

  void listen();
  void acceptClient();
  void readClient(int fd);
  void dropClient(int fd);
  void closeAll();
  void broadcast(const Bytes& message);
  void notifyClients();

  const std::string path_;
  // Everything below is touched on queue_ only.
  int listener_ = -1;
  std::optional<platform::SerialQueue::WatchId> acceptWatch_;
  std::map<int, Client> clients_;
  Bytes scratch_;
  // Declared last so that it is destroyed first: its thread is joined before the state its
  // handlers use goes away.
  platform::SerialQueue queue_{"dev.orvex.chrome-bridge"};
};

}  // namespace orvex
