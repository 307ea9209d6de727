/*
 * Runs a loopback server on its own I/O thread in the role of a browser's debugging endpoint: GET
 * /json/list answers with the status, body and delay the test sets, other HTTP requests get 404,
 * and WebSocket upgrades become numbered connections whose JSON-object messages are recorded as
 * commands. The test thread reads and sets shared state under the mutex, while each socket's
 * outbox and write flags live on the I/O thread alone, so send() and close() reach them through
 * asio::post. Connections are numbered in the order their handshakes complete.
 */
#include "testing/fake_devtools_server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <thread>

namespace orvex::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

}  // namespace

struct FakeDevToolsServer::Impl {
  struct Socket {
    explicit Socket(beast::tcp_stream&& stream) : ws(std::move(stream)) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    // A queue, since only one async_write may be outstanding per socket; a deque keeps the front
    // string in place while later pushes arrive.
    std::deque<std::string> outbox;  // I/O thread only
    bool writing = false;            // I/O thread only
    bool closeAfterWrite = false;    // I/O thread only
    std::string path;
    bool open = true;              // guarded by mutex
    // Set only when the peer closed with a close frame; it stays absent on other read errors.
    std::optional<int> closeCode;  // guarded by mutex
  };

  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  int listStatus = 200;                                          // guarded by mutex
  std::string listBody = "[]";                                   // guarded by mutex
  std::size_t listRequests = 0;                                  // guarded by mutex
  std::chrono::milliseconds listDelay{0};                        // guarded by mutex
  std::vector<std::chrono::steady_clock::time_point> listTimes;  // guarded by mutex
  std::vector<std::shared_ptr<Socket>> sockets;                  // guarded by mutex
  std::vector<Command> commands;                                 // guarded by mutex

  // Re-arms itself after every connection and stops at the first accept error.
  void accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;
      serveHttp(std::make_shared<beast::tcp_stream>(std::move(socket)));
      accept();
    });
  }

  void serveHttp(std::shared_ptr<beast::tcp_stream> stream) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<http::request<http::string_body>>();
    http::async_read(*stream, *buffer, *request,
                     [this, stream, buffer, request](beast::error_code error, std::size_t) {
                       if (error) return;
                       if (websocket::is_upgrade(*request)) return upgrade(stream, *request);
                       answer(stream, *request);
                     });
  }

  void answer(std::shared_ptr<beast::tcp_stream> stream,
              const http::request<http::string_body>& request) {
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(request.version());
    // One request per connection: keep-alive is off and the send side is shut down after the
    // response.
    response->keep_alive(false);
    std::chrono::milliseconds delay{0};
    // The target must match exactly, so a path with a query string gets 404 and is not counted.
    if (request.method() == http::verb::get && request.target() == "/json/list") {
      std::lock_guard lock(mutex);
      ++listRequests;
      listTimes.push_back(std::chrono::steady_clock::now());
      // The delay is read under the lock and waited out by a timer after the lock is released.
      delay = listDelay;
      response->result(static_cast<unsigned>(listStatus));
      response->body() = listBody;
    } else {
      response->result(http::status::not_found);
    }
    response->set(http::field::content_type, "application/json");
    response->prepare_payload();
    // A zero delay still goes through the timer; the timer captures itself to outlive this
    // function.
    auto timer = std::make_shared<asio::steady_timer>(io, delay);
    timer->async_wait([stream, response, timer](beast::error_code) {
      http::async_write(*stream, *response, [stream, response](beast::error_code, std::size_t) {
        beast::error_code ignored;
        stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
      });
    });
  }

  void upgrade(std::shared_ptr<beast::tcp_stream> stream,
               const http::request<http::string_body>& request) {
    auto socket = std::make_shared<Socket>(std::move(*stream));
    socket->path = std::string(request.target());
    socket->ws.read_message_max(64 * 1024 * 1024);
    socket->ws.async_accept(request, [this, socket](beast::error_code error) {
      if (error) return;
      std::size_t index;
      {
        std::lock_guard lock(mutex);
        // The index is taken only after a successful handshake, so a failed upgrade uses no
        // connection number.
        index = sockets.size();
        sockets.push_back(socket);
      }
      read(socket, index);
    });
  }

  void read(std::shared_ptr<Socket> socket, std::size_t index) {
    socket->ws.async_read(socket->buffer,
                          [this, socket, index](beast::error_code error, std::size_t) {
                            // The handler holds the mutex throughout, so open, closeCode and
                            // commands change together for readers on the test thread.
                            std::lock_guard lock(mutex);
                            if (error) {
                              socket->open = false;
                              if (error == websocket::error::closed) {
                                socket->closeCode = socket->ws.reason().code;
                              }
                              return;
                            }
                            // Parsing without exceptions turns malformed text into a discarded
                            // value, which is not an object and is skipped; a missing id becomes
                            // -1, a missing method an empty string, missing params null.
                            auto command = nlohmann::json::parse(
                                beast::buffers_to_string(socket->buffer.data()), nullptr, false);
                            socket->buffer.consume(socket->buffer.size());
                            if (command.is_object()) {
                              commands.push_back({index, command.value("id", std::int64_t{-1}),
                                                  command.value("method", std::string()),
                                                  command.value("params", nlohmann::json())});
                            }
                            // The next read starts from a fresh handler, after this one has
                            // released the mutex.
                            asio::post(io, [this, socket, index] { read(socket, index); });
                          });
  }

  void write(std::shared_ptr<Socket> socket) {
    socket->writing = true;
    socket->ws.text(true);
    // The buffer points into the front string, which is popped only when the write completes.
    socket->ws.async_write(asio::buffer(socket->outbox.front()),
                           [this, socket](beast::error_code error, std::size_t) {
                             socket->outbox.pop_front();
                             socket->writing = false;
                             // After a failed write nothing more is sent from the queue, and a
                             // pending close is not made.
                             if (error) return;
                             if (!socket->outbox.empty()) {
                               write(socket);
                             } else if (socket->closeAfterWrite) {
                               closeNow(socket);
                             }
                           });
  }

  // Sends a normal close frame; the result is ignored, and the captured pointer keeps the socket
  // alive until it finishes.
  static void closeNow(std::shared_ptr<Socket> socket) {
    socket->ws.async_close(websocket::close_code::normal, [socket](beast::error_code) {});
  }

  // Returns a shared pointer so the caller can use the socket after the lock is released; an
  // unknown index gives null.
  std::shared_ptr<Socket> at(std::size_t index) {
    std::lock_guard lock(mutex);
    return index < sockets.size() ? sockets[index] : nullptr;
  }
};

FakeDevToolsServer::FakeDevToolsServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system choose a free port, which port() reads back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // The pending accept gives io.run work, so the thread does not return at once.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeDevToolsServer::~FakeDevToolsServer() {
  // Stopping and joining first means no handler runs while the sockets are cleared and Impl is
  // destroyed.
  impl_->io.stop();
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->sockets.clear();
}

std::uint16_t FakeDevToolsServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void FakeDevToolsServer::setList(int status, std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->listStatus = status;
  impl_->listBody = std::move(body);
}

void FakeDevToolsServer::setListDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->listDelay = delay;
}

std::vector<std::chrono::steady_clock::time_point> FakeDevToolsServer::listRequestTimes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->listTimes;
}

// Absent both for an unknown connection and for one still open or closed without a close frame.
std::optional<int> FakeDevToolsServer::closeCode(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  if (connection >= impl_->sockets.size()) return std::nullopt;
  return impl_->sockets[connection]->closeCode;
}

std::string FakeDevToolsServer::webSocketUrl(std::string_view id) const {
  return "ws://127.0.0.1:" + std::to_string(port()) + "/devtools/page/" + std::string(id);
}

// Builds an entry shaped like one item of the /json/list reply, with its debugger URL on this
// server.
nlohmann::json FakeDevToolsServer::page(std::string_view id) const {
  return {{"id", id},
          {"type", "page"},
          {"url", "https://example.test/" + std::string(id)},
          {"webSocketDebuggerUrl", webSocketUrl(id)}};
}

std::size_t FakeDevToolsServer::listRequests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->listRequests;
}

std::size_t FakeDevToolsServer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sockets.size();
}

std::string FakeDevToolsServer::connectionPath(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  return connection < impl_->sockets.size() ? impl_->sockets[connection]->path : std::string();
}

bool FakeDevToolsServer::isOpen(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  return connection < impl_->sockets.size() && impl_->sockets[connection]->open;
}

std::size_t FakeDevToolsServer::openConnections() const {
  std::lock_guard lock(impl_->mutex);
  std::size_t count = 0;
  for (const auto& socket : impl_->sockets) count += socket->open ? 1 : 0;
  return count;
}

std::vector<FakeDevToolsServer::Command> FakeDevToolsServer::commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

// An unknown connection is ignored; otherwise the text is queued on the I/O thread, and a write
// starts only if none is in progress.
void FakeDevToolsServer::send(std::size_t connection, std::string text) {
  auto socket = impl_->at(connection);
  if (!socket) return;
  asio::post(impl_->io, [impl = impl_.get(), socket, text = std::move(text)]() mutable {
    socket->outbox.push_back(std::move(text));
    if (!socket->writing) impl->write(socket);
  });
}

void FakeDevToolsServer::close(std::size_t connection) {
  auto socket = impl_->at(connection);
  if (!socket) return;
  // A close asked for during a write waits until write() has drained the outbox.
  asio::post(impl_->io, [socket] {
    // Beast allows no close while a write is under way.
    if (socket->writing) {
      socket->closeAfterWrite = true;
    } else {
      Impl::closeNow(socket);
    }
  });
}

}  // namespace orvex::testing
