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

bool BridgeServer::write(std::span<const std::span<const std::uint8_t>> parts, int fd,
                         std::optional<Clock::duration> limit) {
  std::vector<iovec> pending;
  for (auto part : parts) {
    if (!part.empty()) pending.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
  }
  std::size_t first = 0;
  bool isSocket = true;
  Clock::duration waited{};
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
        if (limit && waited >= *limit) return false;
        // Wait for room rather than sleeping blindly: the loop resumes as soon as it drains.
        auto start = Clock::now();
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1,
               static_cast<int>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(writeRetryDelay).count()));
        waited += Clock::now() - start;
      }
      continue;
    }
    if (n == 0) return false;
    auto written = static_cast<std::size_t>(n);
    while (first < pending.size() && written >= pending[first].iov_len) {
      written -= pending[first].iov_len;
      ++first;
    }
    if (first < pending.size()) {
      pending[first].iov_base = static_cast<std::uint8_t*>(pending[first].iov_base) + written;
      pending[first].iov_len -= written;
    }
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
  queue_.post([this, message = std::move(message)] { broadcast(message); });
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
}

void BridgeServer::acceptClient() {
  int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  platform::SerialQueue::WatchId watch;
  try {
    watch = queue_.watchReadable(fd, [this, fd] { readClient(fd); });
  } catch (const std::system_error&) {
    ::close(fd);  // cannot be served: refused like a failed accept
    return;
  }
  clients_.emplace(fd, Client{watch, {}});
  notifyClients();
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

void BridgeServer::broadcast(const Bytes& message) {
  static constexpr std::uint8_t lineEnd[] = {0x0A};
  std::vector<int> targets;
  targets.reserve(clients_.size());
  for (const auto& [fd, client] : clients_) targets.push_back(fd);
  for (int fd : targets) {
    if (!clients_.contains(fd)) continue;
    if (!write({message, lineEnd}, fd, broadcastWriteLimit)) dropClient(fd);
  }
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
