/*
 * Runs an httplib server on a free loopback port in its own thread, and takes over each
 * connection's request loop so that a handler can reach the socket of the request it answers. Each
 * request is turned into a Request, logged under State's single mutex and shown to the observer.
 * It is then answered from a queued reply for its method and path, else the standing handler, else
 * 404. Paths under the slot prefix go to handleSlot, which streams PATCH bodies and, when nothing
 * is scripted, appends chunks to named slots the way a resumable-upload server does. Replies
 * carrying a fault or resetAfter act on the raw socket instead of building a response, and the
 * destructor sets stopping and wakes waiters before stopping the server.
 */
#include "testing/service_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvex::testing {
namespace {

// The connection this thread is serving. httplib gives handlers no access to the connection, so
// the server below runs each connection itself and names its descriptor here for the handler:
// a fault then acts on exactly that connection, never on a descriptor another thread owns.
thread_local int currentConnection = -1;

// One accepted connection, read through a small buffer (httplib reads request lines a byte at a
// time) and written without raising SIGPIPE; every wait is bounded by the server's timeouts.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int fd, std::chrono::microseconds readTimeout,
                   std::chrono::microseconds writeTimeout)
      : fd_(fd), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

  bool is_readable() const override { return wait(POLLIN, readTimeout_); }
  bool is_writable() const override { return wait(POLLOUT, writeTimeout_); }

  // Refills the buffer with one recv only when it is drained, then serves from it. For example, a
  // 300-byte request line arrives in one recv and the next 299 single-byte reads cost no system
  // call. The return is 0 when the peer closed and -1 on timeout.
  ssize_t read(char* ptr, size_t size) override {
    if (next_ == filled_) {
      if (!is_readable()) return -1;
      ssize_t got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      // Zero or negative results pass through without touching next_ and filled_, so the buffer
      // stays drained.
      if (got <= 0) return got;
      next_ = 0;
      filled_ = static_cast<std::size_t>(got);
    }
    std::size_t count = std::min(size, filled_ - next_);
    std::memcpy(ptr, buffer_ + next_, count);
    next_ += count;
    return static_cast<ssize_t>(count);
  }

  // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
  // would end the test process; a partial count is returned as send gave it.
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    return ::send(fd_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  int socket() const override { return fd_; }

 private:
  // The timeout is rounded up to whole milliseconds, so 1500 µs waits 2 ms and a sub-millisecond
  // timeout never becomes a zero-length poll. POLLHUP counts as ready so that a reader sees end of
  // stream rather than a timeout.
  bool wait(short events, std::chrono::microseconds timeout) const {
    pollfd one{fd_, events, 0};
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    return ::poll(&one, 1, static_cast<int>(ms)) > 0 && (one.revents & (events | POLLHUP)) != 0;
  }

  // Leaves ip and port untouched when the name lookup fails; for a family other than IPv4 or IPv6
  // it sets ip to empty text and leaves port as it was.
  void address(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage where{};
    socklen_t size = sizeof where;
    if (name(fd_, reinterpret_cast<sockaddr*>(&where), &size) != 0) return;
    char host[INET6_ADDRSTRLEN] = {};
    if (where.ss_family == AF_INET) {
      const auto& in = reinterpret_cast<const sockaddr_in&>(where);
      ::inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
      port = ntohs(in.sin_port);
    } else if (where.ss_family == AF_INET6) {
      const auto& in = reinterpret_cast<const sockaddr_in6&>(where);
      ::inet_ntop(AF_INET6, &in.sin6_addr, host, sizeof host);
      port = ntohs(in.sin6_port);
    }
    ip = host;
  }

  int fd_;
  std::chrono::microseconds readTimeout_, writeTimeout_;
  char buffer_[4096];
  std::size_t next_ = 0, filled_ = 0;
};

// httplib's server with the connection loop run here, so that handlers know their connection.
class ConnectionServer final : public httplib::Server {
 private:
  // Serves up to keep_alive_max_count_ requests on one connection, publishing the descriptor in
  // currentConnection for the handlers that run on this thread, and returns whether the last
  // request was processed.
  bool process_and_close_socket(int sock) override {
    currentConnection = sock;
    using std::chrono::microseconds, std::chrono::seconds;
    ConnectionStream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                            seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
    bool served = false;
    for (std::size_t left = keep_alive_max_count_; left > 0 && waitForRequest(sock); --left) {
      bool closed = false;
      // left == 1 marks the last allowed request as closing the connection.
      served = process_request(stream, left == 1, closed, nullptr);
      if (!served || closed) break;
    }
    // Cleared before the descriptor is closed, because its number may be handed to a later
    // connection.
    currentConnection = -1;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
  }

  // Waits for the next request on a kept-alive connection, giving up when the server stops.
  bool waitForRequest(int sock) const {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    // Polls in 10 ms steps so that a stopped server is noticed within about 10 ms instead of after
    // the whole keep-alive timeout. A poll error gives false; readiness or a hangup gives true and
    // lets process_request see the close.
    while (svr_sock_ != INVALID_SOCKET) {
      pollfd one{sock, POLLIN, 0};
      int ready = ::poll(&one, 1, 10);
      if (ready != 0) return ready > 0;
      if (std::chrono::steady_clock::now() > deadline) return false;
    }
    return false;
  }
};

// Comparing lengths first keeps a prefix from matching, so "Host" does not equal "Hostname".
bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The handler lambdas hold a raw pointer to this, which stays valid because the destructor joins
// the server thread before state_ is released.
struct ServiceServer::State {
  ConnectionServer server;
  std::thread thread;

  mutable std::mutex mutex;
  // Notified when a request is logged and when stopping is set; waitForRequests and the silence
  // fault wait on it.
  mutable std::condition_variable changed;
  std::vector<Request> requests;                                            // guarded by mutex
  std::map<std::pair<std::string, std::string>, Handler> standing;          // guarded by mutex
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> queued;  // guarded by mutex
  bool stopping = false;                                                    // guarded by mutex
  std::function<void(const Request&)> observer;                             // guarded by mutex

  // The observer is copied under the lock and called without it, so it may call back into the
  // server (requests, once, observe) without deadlock.
  void notifyObserver(const Request& request) {
    std::function<void(const Request&)> call;
    {
      std::lock_guard lock(mutex);
      call = observer;
    }
    if (call) call(request);
  }

  // Queued replies are used first, in order, then the standing handler. After once("GET","/a",r1),
  // once("GET","/a",r2) and on("GET","/a",h), requests get r1, r2, then h. The handler runs
  // unlocked so it may script further replies.
  Reply replyFor(const Request& request) {
    std::unique_lock lock(mutex);
    requests.push_back(request);
    changed.notify_all();
    auto key = std::make_pair(request.method, request.path);
    // An emptied deque stays in the map and simply falls through to the standing handler.
    if (auto it = queued.find(key); it != queued.end() && !it->second.empty()) {
      Reply reply = std::move(it->second.front());
      it->second.pop_front();
      return reply;
    }
    if (auto it = standing.find(key); it != standing.end()) {
      Handler handler = it->second;
      lock.unlock();
      return handler(request);
    }
    return Reply::json(404, R"({"detail":"not_found"})");
  }

  // Splits the target at the first '?': "/x?a=1?b" gives path "/x" and query "a=1?b". Without '?'
  // the query stays empty. The body is left out because slot requests read it themselves.
  static Request requestOf(const httplib::Request& in) {
    Request request;
    request.method = in.method;
    request.target = in.target;
    auto mark = in.target.find('?');
    request.path = in.target.substr(0, mark);
    if (mark != std::string::npos) request.query = in.target.substr(mark + 1);
    for (const auto& [name, value] : in.headers) {
      // httplib adds these itself; they were not on the wire.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      request.headers.emplace_back(name, value);
    }
    return request;
  }

  // Writes a reply that never ends until the client stops taking it or the server stops.
  void sendEndlessly(int fd, bool body) {
    // With a 5 s send timeout, a client that stops reading makes send fail, which ends the endless
    // loop.
    timeval bounded{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
    std::string head = "HTTP/1.1 200 OK\r\n";
    std::string piece;
    if (body) {
      head += "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
      // The chunk-size line "10000" is hexadecimal for the 0x10000 (65536) bytes of spaces that
      // follow.
      piece = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    } else {
      // Each piece is 512 lines of 112 bytes (57344 bytes), with no blank line, so the header
      // block never ends.
      for (int i = 0; i < 512; ++i) piece += "X-Filler: " + std::string(100, 'f') + "\r\n";
    }
    auto sendAll = [&](const std::string& bytes) {
      for (std::size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
      }
      return true;
    };
    if (!sendAll(head)) return;
    // stopping is checked after every piece so the destructor can end the loop.
    while (sendAll(piece)) {
      std::lock_guard lock(mutex);
      if (stopping) return;
    }
  }

  // A fault or resetAfter writes directly to the connection's socket and then shuts it down both
  // ways, so the httplib response is never delivered. closeWithoutReply reaches the shutdown with
  // nothing written.
  void respond(const Reply& reply, httplib::Response& out) {
    if (reply.fault || reply.resetAfter) {
      int fd = currentConnection;
      // Only a thread inside process_and_close_socket has a connection to act on.
      if (fd < 0) throw std::runtime_error("service server: connection not found");
      if (reply.resetAfter) {
        // Close with a reset, not an orderly end, once httplib lets go of the descriptor.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      } else if (*reply.fault == Fault::garbage) {
        static constexpr std::string_view kGarbage = "this is not HTTP\r\n\r\n";
        (void)::send(fd, kGarbage.data(), kGarbage.size(), MSG_NOSIGNAL);
      } else if (*reply.fault == Fault::endlessBody || *reply.fault == Fault::endlessHeaders) {
        sendEndlessly(fd, *reply.fault == Fault::endlessBody);
      } else if (*reply.fault == Fault::silence) {
        std::unique_lock lock(mutex);
        // Holds the connection until the destructor sets stopping.
        changed.wait(lock, [&] { return stopping; });
      }
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    out.status = reply.status;
    for (const auto& [name, value] : reply.headers) out.set_header(name, value);
    out.set_content(reply.body, reply.contentType);
  }

  // Slot paths are diverted before the body is copied, because handleSlot reads the body itself;
  // slot requests arriving here have no content reader.
  void handle(const httplib::Request& in, httplib::Response& out) {
    Request request = requestOf(in);
    if (request.path.starts_with(kSlotPrefix)) {
      handleSlot(in, out, nullptr);
      return;
    }
    request.body = in.body;
    notifyObserver(request);
    respond(replyFor(request), out);
  }

  // ---- Upload slots ----
  static constexpr std::string_view kSlotPrefix = "/upload/";

  // A forgotten slot keeps its bytes for slotBytes but answers 404 to requests.
  struct Slot {
    std::string bytes;
    bool forgotten = false;
  };
  std::map<std::string, Slot> slots;  // guarded by mutex

  // A negative offset leaves out the Upload-Offset header.
  static Reply slotReply(int status, std::int64_t offset, std::string body = {}) {
    Reply reply = Reply::json(status, std::move(body));
    if (offset >= 0) reply.headers.emplace_back("Upload-Offset", std::to_string(offset));
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
  }

  // Digits only and at most 18 of them, so stoll cannot overflow; "", "-5", "+1" and "1 " all give
  // no value.
  static std::optional<std::int64_t> offsetOf(const Request& request) {
    auto text = request.header("Upload-Offset");
    if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos ||
        text->size() > 18) {
      return std::nullopt;
    }
    return std::stoll(*text);
  }

  // Appends a chunk when it starts where the slot stands; answers as a resumable-upload server.
  Reply keepChunk(const std::string& name, const Request& request) {
    std::lock_guard lock(mutex);
    auto it = slots.find(name);
    if (it == slots.end() || it->second.forgotten) {
      return Reply::json(404, R"({"detail":"not_found"})");
    }
    std::string& bytes = it->second.bytes;
    auto held = static_cast<std::int64_t>(bytes.size());
    // HEAD is answered before the content-type and offset checks.
    if (request.method == "HEAD") return slotReply(200, held);
    if (request.method != "PATCH") return Reply::json(405, R"({"detail":"method_not_allowed"})");
    if (request.header("Content-Type") != "application/offset+octet-stream") {
      return Reply::json(415, R"({"detail":"unsupported_media_type"})");
    }
    auto offset = offsetOf(request);
    if (!offset) return Reply::json(400, R"({"detail":"bad_offset"})");
    // A slot holding 100 bytes that receives a PATCH at offset 50 answers 409 with Upload-Offset
    // 100 and keeps its bytes.
    if (*offset != held) return slotReply(409, held, R"({"detail":"offset_mismatch"})");
    // Holding 100 bytes, a 30-byte chunk at offset 100 answers 204 with Upload-Offset 130.
    bytes += request.body;
    return slotReply(204, static_cast<std::int64_t>(bytes.size()));
  }

  // The script is taken before the body is read, so that resetAfter can cap how much of the body
  // is read.
  void handleSlot(const httplib::Request& in, httplib::Response& out,
                  const httplib::ContentReader* reader) {
    Request request = requestOf(in);
    const std::string name = request.path.substr(kSlotPrefix.size());
    std::optional<Reply> scripted;
    Handler handler;
    {
      std::lock_guard lock(mutex);
      auto key = std::make_pair(request.method, request.path);
      if (auto it = queued.find(key); it != queued.end() && !it->second.empty()) {
        scripted = std::move(it->second.front());
        it->second.pop_front();
      } else if (auto standingIt = standing.find(key); standingIt != standing.end()) {
        handler = standingIt->second;
      }
    }
    // npos makes the cap unreachable when no reset is scripted.
    const std::size_t limit =
        scripted && scripted->resetAfter ? *scripted->resetAfter : std::string::npos;
    if (reader) {
      (*reader)([&](const char* data, std::size_t length) {
        // With a limit of 10 and chunks of 6 and 8 bytes, the first is appended whole and the
        // second is cut to 4. The callback then returns false, which stops httplib from reading
        // further.
        request.body.append(data, std::min(length, limit - request.body.size()));
        return request.body.size() < limit;
      });
    } else {
      request.body = in.body;
    }
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    // Notified after the lock is released so that woken waiters do not block on it.
    changed.notify_all();
    notifyObserver(request);

    Reply reply;
    if (scripted && scripted->resetAfter) {
      (void)keepChunk(name, request);
      reply = *scripted;
    } else if (scripted) {
      reply = *scripted;
    } else if (handler) {
      reply = handler(request);
    } else {
      reply = keepChunk(name, request);
    }
    // Every slot request gets a connection of its own. An HTTP client quietly sends a request
    // again when a reused connection turns out to be closed; with fresh connections a scripted
    // fault meets exactly the one request it was scripted for.
    reply.headers.emplace_back("Connection", "close");
    respond(reply, out);
  }
};

std::optional<std::string> ServiceServer::Request::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (sameName(field, name)) return value;
  }
  return std::nullopt;
}

std::size_t ServiceServer::Request::headerCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& field : headers) count += sameName(field.first, name) ? 1 : 0;
  return count;
}

ServiceServer::Reply ServiceServer::Reply::json(int status, std::string json) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(json);
  return reply;
}

ServiceServer::Reply ServiceServer::Reply::failure(Fault fault) {
  Reply reply;
  reply.fault = fault;
  return reply;
}

// Binds and starts the accept loop before returning, so origin() is usable at once. The slot PATCH
// route is registered before the catch-all PATCH so that slot paths match it first.
ServiceServer::ServiceServer() : state_(std::make_shared<State>()) {
  State* state = state_.get();
  port_ = state->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("service server: cannot bind a loopback port");
  auto handler = [state](const httplib::Request& in, httplib::Response& out) {
    state->handle(in, out);
  };
  state->server.Get(".*", handler);
  state->server.Post(".*", handler);
  state->server.Put(".*", handler);
  state->server.Patch(
      std::string(State::kSlotPrefix) + ".*",
      [state](const httplib::Request& in, httplib::Response& out,
              const httplib::ContentReader& reader) { state->handleSlot(in, out, &reader); });
  state->server.Patch(".*", handler);
  state->server.Delete(".*", handler);
  state->server.Options(".*", handler);
  // listen_after_bind runs httplib's accept loop on its own thread.
  state->thread = std::thread([state] { state->server.listen_after_bind(); });
  // stop() does nothing to a server whose loop has not started yet, so wait for the loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Spins for up to 5 s; throwing here leaves the thread running.
  while (!state->server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("service server: the accept loop did not start");
    }
    std::this_thread::yield();
  }
}

// stopping is set and waiters are woken before stop(), so silence and endless replies return and
// join does not hang on them.
ServiceServer::~ServiceServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string ServiceServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ServiceServer::on(std::string method, std::string path, Reply reply) {
  // The reply is copied into the handler, so every matching request gets the same reply.
  on(std::move(method), std::move(path), [reply](const Request&) { return reply; });
}

void ServiceServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->standing[{std::move(method), std::move(path)}] = std::move(handler);
}

void ServiceServer::once(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queued[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void ServiceServer::observe(std::function<void(const Request&)> observer) {
  std::lock_guard lock(state_->mutex);
  state_->observer = std::move(observer);
}

std::vector<ServiceServer::Request> ServiceServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

bool ServiceServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // wait_for with a predicate returns the predicate's final value, so a timeout that still sees
  // enough requests counts as success.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

std::string ServiceServer::slotPath(const std::string& name) {
  return std::string(State::kSlotPrefix) + name;
}

std::string ServiceServer::addSlot(const std::string& name, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  // Assigning a fresh Slot also clears a previous forgotten mark.
  state_->slots[name] = State::Slot{std::move(bytes), false};
  return origin() + slotPath(name);
}

std::string ServiceServer::slotBytes(const std::string& name) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->slots.find(name);
  // A forgotten slot still reports its bytes here.
  return it == state_->slots.end() ? std::string() : it->second.bytes;
}

void ServiceServer::forgetSlot(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  // operator[] creates an empty, forgotten slot for an unknown name, so requests for it get 404.
  state_->slots[name].forgotten = true;
}

ServiceServer::Reply ServiceServer::resetAfter(std::size_t bytes) {
  Reply reply;
  reply.resetAfter = bytes;
  return reply;
}

// Binding to port 0 (the zeroed sin_port) lets the kernel pick a free loopback port, which
// getsockname then reads back.
std::string ServiceServer::closedPortOrigin() {
  // Bind a port, then close it: connecting to it is refused until someone else takes it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("service server: cannot find a free port");
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace orvex::testing
