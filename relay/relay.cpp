#include "relay/relay.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <thread>

#include "kit/bridge/bridge_server.hpp"
#include "kit/bridge/native_message.hpp"
#include "platform/io_vectors.hpp"

namespace orvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t lineEnd[] = {0x0A};

bool containsHello(std::span<const std::uint8_t> message) {
  // The C library's search skips ahead by the marker's length rather than a byte at a time. An
  // empty message may have no storage at all, which memmem must not be given.
  if (message.size() < Relay::helloMarker.size()) return false;
  return ::memmem(message.data(), message.size(), Relay::helloMarker.data(),
                  Relay::helloMarker.size()) != nullptr;
}

// What the application sent and the relay has not yet passed on. Each read lands straight behind
// the unfinished line, so a complete line is passed on from where it was read, without a copy of
// its own, and only the start of an unfinished line is moved to the front once the complete ones
// are gone. Grows with the bytes that came; a line too long for memory throws std::bad_alloc.
class LineBuffer {
 public:
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

  // Room for `count` more bytes at the end.
  std::uint8_t* tail(std::size_t count) {
    if (capacity_ - size_ < count) {
      const std::size_t grown = std::max(size_ + count, 2 * capacity_);
      // realloc moves a large block's pages rather than copying them.
      auto* moved = static_cast<std::uint8_t*>(std::realloc(data_.get(), grown));
      if (moved == nullptr) throw std::bad_alloc();
      static_cast<void>(data_.release());
      data_.reset(moved);
      capacity_ = grown;
    }
    return data_.get() + size_;
  }
  void added(std::size_t count) { size_ += count; }
  // Forgets the first `count` bytes.
  void consume(std::size_t count) {
    std::memmove(data_.get(), data_.get() + count, size_ - count);
    size_ -= count;
  }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

ssize_t readSome(int fd, std::uint8_t* into, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, into, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

Relay::Relay(int input, int output, std::string socketPath)
    : input_(input), output_(output), socketPath_(std::move(socketPath)) {}

void Relay::runInput() {
  NativeMessageReader reader;
  for (;;) {
    auto messages = reader.readFrom(input_);
    if (!messages) return;
    if (!messages->empty() && !forwardToApplication(std::move(*messages))) return;
  }
}

bool Relay::forwardToApplication(std::vector<NativeMessageReader::Message> messages) {
  std::vector<Message> shared;
  shared.reserve(messages.size());
  for (auto& message : messages) {
    shared.push_back(std::make_shared<const NativeMessageReader::Message>(std::move(message)));
  }
  Connection app;
  {
    std::lock_guard lock(socketMutex_);
    for (const Message& message : shared) {
      if (containsHello(message->bytes())) {
        hello_ = message;
      }
    }
    app = app_;
  }
  if (!app) return true;  // dropped: no application to take them
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(2 * shared.size());
  for (const Message& message : shared) {
    parts.emplace_back(message->bytes());
    parts.emplace_back(lineEnd);
  }
  switch (writeToApplication(std::move(parts), app->get(), true)) {
    case WriteResult::written:
      return true;
    case WriteResult::inputEnded:
      return false;
    case WriteResult::failed:
      break;
  }
  {
    std::lock_guard lock(socketMutex_);
    if (app_ == app) app_.reset();
  }
  // The socket thread, whose read now ends, sends the notice and reconnects.
  ::shutdown(app->get(), SHUT_RDWR);
  return true;
}

Relay::WriteResult Relay::writeToApplication(std::vector<std::span<const std::uint8_t>> parts,
                                             int fd, bool watchInput) {
  std::vector<iovec> pending = platform::ioVectors(parts);
  std::size_t first = 0;
  auto lastProgress = Clock::now();
  while (first < pending.size()) {
    msghdr header{};
    header.msg_iov = pending.data() + first;
    header.msg_iovlen = std::min<std::size_t>(pending.size() - first, IOV_MAX);
    // Never blocking, even on the socket thread's blocking socket: the wait is ours to bound.
    ssize_t n = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return WriteResult::failed;
      auto left = lastProgress + writeLimit - Clock::now();
      if (left <= Clock::duration::zero()) return WriteResult::failed;
      // The input is watched for its end only (a pipe reports POLLHUP, a socket POLLRDHUP):
      // its data waits until this write is done.
      std::array<pollfd, 2> watched{{{fd, POLLOUT, 0}, {input_, POLLRDHUP, 0}}};
      int ready =
          ::poll(watched.data(), watchInput ? 2 : 1,
                 static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
      if (ready > 0 && watchInput &&
          (watched[1].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) {
        return WriteResult::inputEnded;
      }
      continue;
    }
    if (n == 0) return WriteResult::failed;
    lastProgress = Clock::now();
    first = platform::consumeWritten(pending, first, static_cast<std::size_t>(n));
  }
  return WriteResult::written;
}

bool Relay::appConnected(const Connection& connection) {
  // The hello is written before the connection is installed, without the lock, so the input
  // thread never waits for it; a hello that arrives meanwhile is written too before installing.
  for (;;) {
    Message hello;
    {
      std::lock_guard lock(socketMutex_);
      hello = hello_;
    }
    if (hello && writeToApplication({hello->bytes(), lineEnd}, connection->get(), false) !=
                     WriteResult::written) {
      return false;
    }
    // Every hello is a message of its own, and `hello` keeps this one alive: the same pointer
    // means no newer hello came meanwhile.
    std::lock_guard lock(socketMutex_);
    if (hello == hello_) {
      app_ = connection;
      return true;
    }
  }
}

void Relay::appDisconnected(const Connection& connection) {
  {
    std::lock_guard lock(socketMutex_);
    if (app_ == connection) app_.reset();
  }
  // A write of the input thread still waiting on it fails at once; the descriptor closes when
  // that write lets go of it.
  ::shutdown(connection->get(), SHUT_RDWR);
}

void Relay::sendToExtension(std::span<const std::span<const std::uint8_t>> messages) {
  std::vector<std::array<std::uint8_t, 4>> headers;
  headers.reserve(messages.size());
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(2 * messages.size());
  for (auto message : messages) {
    // A line too long for the framing's length field cannot reach the extension at all.
    if (message.size() > NativeMessage::maxLength) continue;
    headers.push_back(NativeMessage::header(static_cast<std::uint32_t>(message.size())));
    parts.emplace_back(headers.back());
    parts.emplace_back(message);
  }
  std::lock_guard lock(outputMutex_);
  BridgeServer::write(parts, output_);
}

void Relay::sendToExtension(std::string_view notice) {
  auto header = NativeMessage::header(static_cast<std::uint32_t>(notice.size()));
  std::lock_guard lock(outputMutex_);
  BridgeServer::write({header, asBytes(notice)}, output_);
}

void Relay::serve(const Connection& connection) {
  try {
    LineBuffer buffer;
    std::vector<std::span<const std::uint8_t>> lines;
    for (;;) {
      ssize_t n = readSome(connection->get(), buffer.tail(readChunkSize), readChunkSize);
      if (n <= 0) return;
      // Only the bytes just read can end a line; a long line is not rescanned each read.
      const std::uint8_t* data = buffer.data();
      const std::uint8_t* end = data + buffer.size() + n;
      const std::uint8_t* next = data;  // the start of the first line not yet complete
      const std::uint8_t* from = data + buffer.size();
      buffer.added(static_cast<std::size_t>(n));
      lines.clear();
      while (const void* found = std::memchr(from, 0x0A, static_cast<std::size_t>(end - from))) {
        const auto* lineEnd = static_cast<const std::uint8_t*>(found);
        if (lineEnd > next) lines.emplace_back(next, lineEnd);  // empty lines are dropped
        next = from = lineEnd + 1;
      }
      if (!lines.empty()) sendToExtension(lines);
      if (next != data) buffer.consume(static_cast<std::size_t>(next - data));
    }
  } catch (const std::exception&) {
    // A line too long for memory, say: it costs this connection, not the relay, which writes
    // no log.
  }
}

void Relay::runSocket() {
  bool notified = false;
  for (;;) {
    try {
      auto fd = BridgeServer::connect(socketPath_);
      Connection connection;
      if (fd) connection = std::make_shared<const platform::UniqueFd>(*fd);
      if (connection && !appConnected(connection)) {
        // An application that does not take the hello in time is treated like one that cannot
        // be reached.
        ::shutdown(connection->get(), SHUT_RDWR);
        connection.reset();
      }
      if (!connection) {
        if (!notified) sendToExtension(notRunningNotice);
        std::this_thread::sleep_for(reconnectInterval);
        notified = true;
        continue;
      }
      {
        // Uninstalled on every way out, so a failure here never leaves the input thread writing
        // to a connection nobody reads.
        struct Installed {
          Relay& relay;
          Connection connection;
          ~Installed() { relay.appDisconnected(connection); }
        } installed{*this, std::move(connection)};
        sendToExtension(runningNotice);
        serve(installed.connection);
      }
      sendToExtension(notRunningNotice);
    } catch (...) {
      // A failure costs this connection only; the relay writes no log.
    }
    std::this_thread::sleep_for(disconnectPause);
    notified = true;
  }
}

}  // namespace orvex
