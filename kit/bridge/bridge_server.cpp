#include "kit/bridge/bridge_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "kit/bridge/json_lines.hpp"
#include "platform/files.hpp"
#include "platform/io_vectors.hpp"

namespace orvex {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void throwPosix(int error) {
  // A call that failed without a usable error code still fails.
  throw std::system_error(error > 0 ? error : EIO, std::generic_category());
}

}  // namespace

BridgeServer::BridgeServer(std::string path) : path_(std::move(path)) {}

BridgeServer::~BridgeServer() { stop(); }

std::optional<sockaddr_un> BridgeServer::socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path ||
      path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

std::optional<int> BridgeServer::connect(const std::string& path) {
  auto address = socketAddress(path);
  if (!address) return std::nullopt;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Linux has no per-socket no-SIGPIPE option; write() sends with MSG_NOSIGNAL instead.
  int result;
  do {
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

bool BridgeServer::write(std::span<const std::uint8_t> bytes, int fd) { return write({bytes}, fd); }

bool BridgeServer::write(std::span<const std::span<const std::uint8_t>> parts, int fd) {
  std::vector<iovec> pending = platform::ioVectors(parts);
  std::size_t first = 0;
  bool isSocket = true;
  while (first < pending.size()) {
    ssize_t n;
    std::size_t count = std::min<std::size_t>(pending.size() - first, IOV_MAX);
    if (isSocket) {
      msghdr header{};
      header.msg_iov = pending.data() + first;
      header.msg_iovlen = count;
      n = ::sendmsg(fd, &header, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
        isSocket = false;  // a pipe or file: plain writes (the relay ignores SIGPIPE)
        continue;
      }
    } else {
      n = ::writev(fd, pending.data() + first, static_cast<int>(count));
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      if (errno != EINTR) {
        // Wait for room rather than sleeping blindly: the loop resumes as soon as it drains.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1,
               static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(writeRetryDelay).count()));
      }
      continue;
    }
    if (n == 0) return false;
    first = platform::consumeWritten(pending, first, static_cast<std::size_t>(n));
  }
  return true;
}

void BridgeServer::start() {
  queue_.sync([this] { listen(); });
}

void BridgeServer::stop() {
  queue_.sync([this] { closeAll(); });
}

std::size_t BridgeServer::clientCount() {
  return queue_.sync([this] { return clients_.size(); });
}

void BridgeServer::send(Bytes message) {
  queue_.post(
      [this, message = std::make_shared<const Bytes>(std::move(message))] { broadcast(message); });
}

void BridgeServer::listen() {
  if (listener_ >= 0) throw std::logic_error("the bridge server is already listening");
  auto address = socketAddress(path_);
  if (!address) {
    throw fs::filesystem_error("socket path does not fit a unix socket address", path_,
                               std::make_error_code(std::errc::filename_too_long));
  }
  ::unlink(path_.c_str());
  fs::path folder = fs::path(path_).parent_path();
  if (!folder.empty()) platform::createDirectories(folder, 0700);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throwPosix(errno);
  auto failWith = [&](int error, bool removeFile) {
    ::close(fd);
    if (removeFile) ::unlink(path_.c_str());
    throwPosix(error);
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    failWith(errno, false);
  }
  // A socket file others could open would let them talk to the application: a failed chmod is
  // a failed start. Peers that connect before it are refused by their credentials on accept.
  if (::chmod(path_.c_str(), 0600) != 0) failWith(errno, true);
  if (::listen(fd, listenBacklog) != 0) failWith(errno, true);
  try {
    acceptWatch_ = queue_.watchReadable(fd, [this] { acceptClient(); });
  } catch (const std::system_error& error) {
    failWith(error.code().value(), true);
  }
  listener_ = fd;
  ++listenGeneration_;
}

template <class Work>
void BridgeServer::serveClient(int fd, Work&& work) {
  try {
    work();
  } catch (...) {
    // Left to the queue, the failure would only stop the relay's watch: the relay would stay
    // counted, its socket open and its buffer held, with nobody reading it.
    dropClient(fd);
  }
}

void BridgeServer::acceptClient() {
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) pauseAccepting();
    return;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  platform::SerialQueue::WatchId watch;
  try {
    watch =
        queue_.watchReadable(fd, [this, fd] { serveClient(fd, [this, fd] { readClient(fd); }); });
  } catch (const std::system_error&) {
    ::close(fd);  // cannot be served: refused like a failed accept
    return;
  }
  Client client;
  client.watch = watch;
  client.serial = nextSerial_++;
  clients_.emplace(fd, std::move(client));
  notifyClients();
}

void BridgeServer::pauseAccepting() {
  // The listener stays readable while the connection waits, and the watch would fire again at
  // once: stop watching it for a while instead of spinning.
  if (!acceptWatch_) return;
  queue_.cancel(*acceptWatch_);
  acceptWatch_.reset();
  queue_.postAfter(acceptPause,
                   [this, generation = listenGeneration_] { resumeAccepting(generation); });
}

void BridgeServer::resumeAccepting(std::uint64_t generation) {
  if (generation != listenGeneration_ || listener_ < 0 || acceptWatch_) return;
  try {
    acceptWatch_ = queue_.watchReadable(listener_, [this] { acceptClient(); });
  } catch (const std::system_error&) {
    queue_.postAfter(acceptPause, [this, generation] { resumeAccepting(generation); });
  }
}

void BridgeServer::readClient(int fd) {
  if (scratch_.size() != readChunkSize) scratch_.resize(readChunkSize);
  ssize_t n;
  do {
    n = ::read(fd, scratch_.data(), scratch_.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (n <= 0) {
    dropClient(fd);
    return;
  }
  auto it = clients_.find(fd);
  if (it == clients_.end()) {
    dropClient(fd);
    return;
  }
  Bytes& buffer = it->second.buffer;
  buffer.insert(buffer.end(), scratch_.begin(), scratch_.begin() + n);
  // Only a chunk that ends a line can complete one; skip the scan of a long unfinished line.
  if (std::memchr(scratch_.data(), 0x0A, static_cast<std::size_t>(n)) == nullptr) return;
  for (const Bytes& line : JSONLines::take(buffer)) {
    if (onMessage) onMessage(line);
  }
}

void BridgeServer::dropClient(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  queue_.cancel(it->second.watch);
  clients_.erase(it);
  ::close(fd);
  notifyClients();
}

void BridgeServer::notifyClients() {
  if (onClients) onClients(clients_.size());
}

void BridgeServer::broadcast(const std::shared_ptr<const Bytes>& message) {
  std::vector<int> targets;
  targets.reserve(clients_.size());
  for (const auto& [fd, client] : clients_) targets.push_back(fd);
  for (int fd : targets) serveClient(fd, [&] { queueMessage(fd, message); });
}

void BridgeServer::queueMessage(int fd, const std::shared_ptr<const Bytes>& message) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  Client& client = it->second;
  const std::size_t size = message->size() + 1;  // with its 0x0A
  const bool idle = client.outgoing.empty();
  if (!idle && client.waiting + size > clientBufferLimit) {
    dropClient(fd);
    return;
  }
  client.outgoing.push_back(message);
  client.waiting += size;
  if (idle) {
    client.lastProgress = Clock::now();
    if (!flush(client, fd)) {
      dropClient(fd);
      return;
    }
  }
  if (client.outgoing.empty()) return;
  if (!client.writeWatched) {
    // A watch that cannot be set throws: the relay cannot be served and is dropped.
    queue_.watchWritable(client.watch,
                         [this, fd] { serveClient(fd, [this, fd] { writeClient(fd); }); });
    client.writeWatched = true;
  }
  scheduleStallCheck(client, fd);
}

bool BridgeServer::flush(Client& client, int fd) {
  static constexpr std::uint8_t lineEnd[] = {0x0A};
  // Enough messages for one system call; the rest follow when the socket has room again.
  constexpr std::size_t batch = IOV_MAX / 2;
  iovec parts[2 * batch];
  while (!client.outgoing.empty()) {
    std::size_t count = 0;
    std::size_t skip = client.sent;
    for (std::size_t i = 0; i < client.outgoing.size() && i < batch; ++i) {
      const Bytes& message = *client.outgoing[i];
      if (skip < message.size()) {
        parts[count++] = {const_cast<std::uint8_t*>(message.data()) + skip, message.size() - skip};
      }
      parts[count++] = {const_cast<std::uint8_t*>(lineEnd), sizeof lineEnd};
      skip = 0;
    }
    msghdr header{};
    header.msg_iov = parts;
    header.msg_iovlen = count;
    ssize_t n = ::sendmsg(fd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;  // full: written when it has room
    }
    if (n == 0) return false;
    client.lastProgress = Clock::now();
    auto written = static_cast<std::size_t>(n);
    client.waiting -= written;
    while (written > 0) {
      const std::size_t left = client.outgoing.front()->size() + 1 - client.sent;
      if (written < left) {
        client.sent += written;
        break;
      }
      written -= left;
      client.outgoing.pop_front();
      client.sent = 0;
    }
  }
  return true;
}

void BridgeServer::writeClient(int fd) {
  auto it = clients_.find(fd);
  if (it == clients_.end()) return;
  Client& client = it->second;
  if (!flush(client, fd)) {
    dropClient(fd);
    return;
  }
  if (client.outgoing.empty() && client.writeWatched) {
    // A watch that cannot be changed throws, and the relay is dropped: it would wake the queue
    // for nothing for as long as it stays.
    queue_.watchWritable(client.watch, nullptr);
    client.writeWatched = false;
  }
}

void BridgeServer::scheduleStallCheck(Client& client, int fd) {
  if (client.stallCheckPending) return;
  client.stallCheckPending = true;
  const auto due = client.lastProgress + broadcastWriteLimit;
  queue_.postAfter(std::max(due - Clock::now(), Clock::duration::zero()),
                   [this, fd, serial = client.serial] {
                     serveClient(fd, [this, fd, serial] { checkStall(fd, serial); });
                   });
}

void BridgeServer::checkStall(int fd, std::uint64_t serial) {
  auto it = clients_.find(fd);
  if (it == clients_.end() || it->second.serial != serial) return;  // gone meanwhile
  Client& client = it->second;
  client.stallCheckPending = false;
  if (client.outgoing.empty()) return;
  if (Clock::now() - client.lastProgress >= broadcastWriteLimit) {
    dropClient(fd);
    return;
  }
  scheduleStallCheck(client, fd);
}

void BridgeServer::closeAll() {
  if (acceptWatch_) {
    queue_.cancel(*acceptWatch_);
    acceptWatch_.reset();
  }
  for (auto& [fd, client] : clients_) {
    queue_.cancel(client.watch);
    ::close(fd);
  }
  clients_.clear();
  if (listener_ >= 0) {
    ::close(listener_);
    listener_ = -1;
    ::unlink(path_.c_str());
  }
}

}  // namespace orvex
