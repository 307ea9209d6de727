#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::testing {

// A small DevTools endpoint on 127.0.0.1 for tests that need exact control of the peer: it
// answers GET /json/list with a scripted status and body, accepts WebSocket upgrades on any
// other path, records every command it receives, and sends or closes on request. Runs its own
// I/O thread; all operations are safe from the test's thread.
class FakeDevToolsServer {
 public:
  // One command as received: the index of its connection (in order of acceptance), its id,
  // method and params.
  struct Command {
    std::size_t connection;
    std::int64_t id;
    std::string method;
    nlohmann::json params;
  };

  // Starts listening on an ephemeral port. The list starts as status 200 with "[]".
  FakeDevToolsServer();
  ~FakeDevToolsServer();
  FakeDevToolsServer(const FakeDevToolsServer&) = delete;
  FakeDevToolsServer& operator=(const FakeDevToolsServer&) = delete;

  std::uint16_t port() const;

  // The reply to later GET /json/list requests.
  void setList(int status, std::string body);
  // How long later GET /json/list requests wait before they are answered (none at first).
  void setListDelay(std::chrono::milliseconds delay);
  // "ws://127.0.0.1:<port>/devtools/page/<id>".
  std::string webSocketUrl(std::string_view id) const;
  // A target-list entry of type "page" for `id`, with this server's WebSocket address.
  nlohmann::json page(std::string_view id) const;

  // How many GET /json/list requests have been answered.
  std::size_t listRequests() const;
  // When each GET /json/list request arrived, in order.
  std::vector<std::chrono::steady_clock::time_point> listRequestTimes() const;
  // WebSocket connections accepted so far, open or not.
  std::size_t connections() const;
  // The request path of a connection.
  std::string connectionPath(std::size_t connection) const;
  // Whether a connection is still open (no close and no error seen).
  bool isOpen(std::size_t connection) const;
  std::size_t openConnections() const;
  // The close code that the client sent on a connection; absent while it sent none.
  std::optional<int> closeCode(std::size_t connection) const;
  // Every command received so far, in order of arrival.
  std::vector<Command> commands() const;

  // Sends one text message over a connection.
  void send(std::size_t connection, std::string text);
  // Starts the closing handshake on a connection.
  void close(std::size_t connection);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvex::testing
