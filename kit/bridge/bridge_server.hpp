#pragma once

#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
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
// a time. The queue never waits for a relay: each relay has its own outgoing buffer, written
// whenever its socket has room, so a relay that stops reading holds up nobody but itself.
// A failure while serving one relay (its unfinished line cannot grow for want of memory, or
// onMessage throws on one of its lines) drops that relay like a failed write: its socket is
// closed, its buffers are freed and onClients is told; the other relays go on.
// Non-copyable. Destroying the server stops it (closing every socket and removing the
// socket file) once the messages already sent have been handed to the relays' sockets.
class BridgeServer {
 public:
  static constexpr int listenBacklog = 8;
  static constexpr std::size_t readChunkSize = 65536;
  // Pause before a write is retried after EAGAIN or EINTR (a wait for the socket to drain).
  static constexpr std::chrono::microseconds writeRetryDelay{1000};
  // How long bytes may wait for a relay whose socket takes none of them before that relay is
  // dropped like one whose write failed, so a stuck relay cannot keep its messages (or a relay
  // that is itself waiting to write to the application) for ever. The relay bounds its own
  // writes to the application by the same limit.
  static constexpr std::chrono::seconds broadcastWriteLimit{5};
  // The most bytes a relay may have waiting for it; a message that would pass it drops the
  // relay instead. A message sent to a relay with nothing waiting is always taken, whatever
  // its size.
  static constexpr std::size_t clientBufferLimit = 64 * 1024 * 1024;
  // How long the server stops accepting when the process or the system is out of descriptors:
  // the waiting connection would otherwise wake the queue again at once, for as long as it waits.
  static constexpr std::chrono::milliseconds acceptPause{100};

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
  // path with mode 0700, binds, sets the socket file's mode to 0600 and listens. Accepted relays
  // whose credentials name another user are closed at once. When accepting fails for want of
  // descriptors, the server stops accepting for acceptPause and then resumes by itself.
  // Throws std::filesystem::filesystem_error when the path is empty or does not fit a socket
  // address (nothing is touched then) or a folder cannot be created, std::system_error with the
  // system's error code when the socket cannot be created or bound (the socket is closed; a
  // failed bind made no file, and whatever file is at the path is another's, so it stays), or
  // cannot be given its mode or listened on (the socket is closed and its file removed), and
  // std::logic_error when already listening.
  // Waits for the queue: never call from onMessage or onClients.
  void start();

  // Stops listening: closes every relay and the listening socket and removes the socket file,
  // without calling onClients. Unfinished lines, and bytes still waiting for a relay that has
  // stopped reading, are discarded. The server can start again.
  // Waits for the queue: never call from onMessage or onClients.
  void stop();

  // The number of connected relays. Waits for the queue: never call from the callbacks.
  std::size_t clientCount();

  // Writes `message` followed by 0x0A to every relay connected when the broadcast runs on the
  // queue, and returns at once. Each relay gets it after the messages sent before, through its
  // own outgoing buffer; the message is shared by the buffers, not copied. A relay whose write
  // fails, whose socket takes nothing for broadcastWriteLimit while bytes wait, or whose waiting
  // bytes would pass clientBufferLimit is dropped (onClients is told); the others still get the
  // message. The message is not examined: one holding 0x0A arrives as two lines.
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
  // system call for many small messages).
  static bool write(std::span<const std::span<const std::uint8_t>> parts, int fd);
  static bool write(std::initializer_list<std::span<const std::uint8_t>> parts, int fd) {
    return write(std::span<const std::span<const std::uint8_t>>(parts.begin(), parts.size()), fd);
  }

 private:
  struct Client {
    platform::SerialQueue::WatchId watch;
    std::uint64_t serial;  // tells a later client on the same descriptor number apart
    Bytes buffer;          // the unfinished line
    // Messages still to write, oldest first, each followed by 0x0A on the wire; `sent` bytes of
    // the first (its 0x0A counted) are written already.
    std::deque<std::shared_ptr<const Bytes>> outgoing;
    std::size_t sent = 0;
    std::size_t waiting = 0;  // bytes of outgoing not yet written
    std::chrono::steady_clock::time_point lastProgress;
    bool writeWatched = false;
    bool stallCheckPending = false;
  };

  void listen();
  void acceptClient();
  void pauseAccepting();
  void resumeAccepting(std::uint64_t generation);
  // Runs `work` for the relay on `fd`. Whatever it throws (a line buffer that cannot grow, say)
  // drops that relay as a failed write does, and the queue goes on serving the others.
  template <class Work>
  void serveClient(int fd, Work&& work);
  void readClient(int fd);
  void dropClient(int fd);
  void closeAll();
  void broadcast(const std::shared_ptr<const Bytes>& message);
  // Queues the message for one relay and writes what its socket takes now.
  void queueMessage(int fd, const std::shared_ptr<const Bytes>& message);
  // Writes what the relay's socket takes now; false when the write failed.
  bool flush(Client& client, int fd);
  void writeClient(int fd);
  // Checks once the relay's bytes may have waited too long, and drops it if they have.
  void scheduleStallCheck(Client& client, int fd);
  void checkStall(int fd, std::uint64_t serial);
  void notifyClients();

  const std::string path_;
  // Everything below is touched on queue_ only.
  int listener_ = -1;
  std::optional<platform::SerialQueue::WatchId> acceptWatch_;
  std::map<int, Client> clients_;
  std::uint64_t nextSerial_ = 0;
  std::uint64_t listenGeneration_ = 0;  // tells the resumes of an earlier start() apart
  Bytes scratch_;
  // Declared last so that it is destroyed first: its thread is joined before the state its
  // handlers use goes away.
  platform::SerialQueue queue_{"dev.orvex.chrome-bridge"};
};

}  // namespace orvex
