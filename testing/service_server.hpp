#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::testing {

// A loopback HTTP server that plays the service in tests. Replies are scripted per method and
// path; every request is logged as it arrived; a scripted reply may instead be a transport fault.
// Requests without a script get 404 {"detail":"not_found"}.
//
// It also serves resumable upload slots under "/upload/<name>" the way a real resumable-upload
// server does: HEAD answers 200 with "Upload-Offset" (the bytes held); PATCH with
// "Content-Type: application/offset+octet-stream" and an "Upload-Offset" equal to the bytes held
// appends its body and answers 204 with the new "Upload-Offset"; a PATCH at another offset gets
// 409 {"detail":"offset_mismatch"} with the offset held; an unknown or forgotten slot gets 404.
// A scripted reply for a slot's path (`once`, `on`) replaces that behaviour for the requests it
// covers; the slot keeps no bytes from them unless the reply says `resetAfter`.
class ServiceServer {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // One request as the server received it.
  struct Request {
    std::string method;
    // The request target exactly as sent, path and query, still percent-encoded.
    std::string target;
    // The target's path part (before "?"), still percent-encoded.
    std::string path;
    // The target's query part without "?", or empty.
    std::string query;
    // Header fields as received (names in the sender's case; order by name).
    Fields headers;
    std::string body;

    // The value of the first field named `name` (compared without case), if any.
    std::optional<std::string> header(std::string_view name) const;
    // How many fields are named `name` (compared without case).
    std::size_t headerCount(std::string_view name) const;
  };

  // What happens instead of a reply, after the request has been read and logged.
  enum class Fault {
    // Close the connection without a byte of reply.
    closeWithoutReply,
    // Send bytes that are not an HTTP reply, then close.
    garbage,
    // Keep the connection open and send nothing until the server stops.
    silence,
    // Send a 200 reply whose chunked body never ends, until the client closes.
    endlessBody,
    // Send a status line and header fields that never end, until the client closes.
    endlessHeaders,
  };

  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    Fields headers;
    std::optional<Fault> fault;
    // For a chunk sent to an upload slot: read only the first `resetAfter` bytes of its body,
    // append them to the slot as a real server keeps what arrived (when the chunk's offset
    // matches), then reset the connection without a reply.
    std::optional<std::size_t> resetAfter;

    // A reply whose body is `json`, as JSON text.
    static Reply json(int status, std::string json);
    // No reply at all: the connection fails as `fault` says.
    static Reply failure(Fault fault);
  };

  using Handler = std::function<Reply(const Request&)>;

  // Starts listening on 127.0.0.1 on a free port.
  ServiceServer();
  // Releases silent connections and stops the server.
  ~ServiceServer();
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string origin() const;
  int port() const { return port_; }

  // Answers every `method` request for `path` (the raw path, such as "/api/me/") with `reply`,
  // or with what `handler` returns. Replaces an earlier script for the same method and path.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);
  // Queues a reply for the next such request only; queued replies are used in order before the
  // standing one.
  void once(std::string method, std::string path, Reply reply);

  // Calls `observer` with every later request as it arrives, before it is answered, on the
  // server's thread; replaces an earlier observer.
  void observe(std::function<void(const Request&)> observer);

  // Every request received so far, oldest first.
  std::vector<Request> requests() const;
  // Waits until at least `count` requests have arrived or `timeout` has passed; true if they have.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Opens an upload slot that already holds `bytes`, replacing one of the same name, and returns
  // its absolute URL.
  std::string addSlot(const std::string& name, std::string bytes = {});
  // The path of a slot, "/upload/<name>", for scripting its replies.
  static std::string slotPath(const std::string& name);
  // The bytes that a slot holds (empty for an unknown one).
  std::string slotBytes(const std::string& name) const;
  // Forgets a slot, as a service that lost the upload: every later request for it gets 404.
  void forgetSlot(const std::string& name);
  // A reply that resets the connection after keeping `bytes` bytes of a chunk's body.
  static Reply resetAfter(std::size_t bytes);

  // An origin on 127.0.0.1 where nothing listens, so connecting is refused.
  static std::string closedPortOrigin();

 private:
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
};

}  // namespace orvex::testing
