#include "relay/relay.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "kit/bridge/bridge_server.hpp"
#include "kit/bridge/json_lines.hpp"
#include "kit/bridge/native_message.hpp"

namespace orvex {
namespace {

constexpr std::uint8_t lineEnd[] = {0x0A};

bool containsHello(const Bytes& message) {
  auto marker = asBytes(Relay::helloMarker);
  return std::search(message.begin(), message.end(), marker.begin(), marker.end()) != message.end();
}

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
  Bytes pending;
  std::uint8_t chunk[readChunkSize];
  for (;;) {
    ssize_t n = readSome(input_, chunk, sizeof chunk);
    if (n <= 0) return;
    pending.insert(pending.end(), chunk, chunk + n);
    auto messages = NativeMessage::take(pending);
    if (!messages.empty()) forwardToApplication(std::move(messages));
  }
}

void Relay::forwardToApplication(std::vector<Bytes> messages) {
  std::lock_guard lock(socketMutex_);
  for (const Bytes& message : messages) {
    if (containsHello(message)) hello_ = message;
  }
  if (!app_) return;  // dropped: no application to take them
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(2 * messages.size());
  for (const Bytes& message : messages) {
    parts.emplace_back(message);
    parts.emplace_back(lineEnd);
  }
  if (!BridgeServer::write(parts, *app_)) {
    // The socket thread, whose read now ends, closes the descriptor and sends the notice.
    ::shutdown(*app_, SHUT_RDWR);
    app_.reset();
  }
}

void Relay::appConnected(int fd) {
  std::lock_guard lock(socketMutex_);
  app_ = fd;
  if (hello_) BridgeServer::write({*hello_, lineEnd}, fd);
}

void Relay::appDisconnected(int fd) {
  std::lock_guard lock(socketMutex_);
  if (app_ == fd) app_.reset();
  ::close(fd);
}

void Relay::sendToExtension(const std::vector<Bytes>& messages) {
  std::vector<std::array<std::uint8_t, 4>> headers;
  headers.reserve(messages.size());
  std::vector<std::span<const std::uint8_t>> parts;
  parts.reserve(2 * messages.size());
  for (const Bytes& message : messages) {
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

void Relay::runSocket() {
  bool notified = false;
  std::uint8_t chunk[readChunkSize];
  for (;;) {
    auto fd = BridgeServer::connect(socketPath_);
    if (!fd) {
      if (!notified) sendToExtension(notRunningNotice);
      std::this_thread::sleep_for(reconnectInterval);
      notified = true;
      continue;
    }
    appConnected(*fd);
    sendToExtension(runningNotice);

    Bytes lines;
    for (;;) {
      ssize_t n = readSome(*fd, chunk, sizeof chunk);
      if (n <= 0) break;
      lines.insert(lines.end(), chunk, chunk + n);
      // Only a chunk holding 0x0A can complete a line; a long line is not rescanned each read.
      if (std::memchr(chunk, 0x0A, static_cast<std::size_t>(n)) == nullptr) continue;
      auto taken = JSONLines::take(lines);
      if (!taken.empty()) sendToExtension(taken);
    }
    appDisconnected(*fd);
    sendToExtension(notRunningNotice);
    std::this_thread::sleep_for(disconnectPause);
    notified = true;
  }
}

}  // namespace orvex
