#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bytes.hpp"

namespace orvex::platform {

// Header fields in the order they are sent or were received.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether `text` can stand in a header field: no CR, LF or NUL that could end the line or cut it.
// A request with any other header text is refused before anything is sent.
bool isHeaderText(std::string_view text);

// One HTTP request as the session sends it.
struct HTTPRequest {
  std::string method = "GET";
  // An absolute http or https URL, already percent-encoded.
  std::string url;
  HTTPHeaders headers;
  std::optional<Bytes> body;
  // How long the request may go without progress; the session's idleTimeout when absent.
  std::optional<std::chrono::seconds> idleTimeout;
  // The most reply body bytes the request takes; a longer reply fails it with TransportError
  // (code -1103) as soon as the limit is passed, so a reply never grows past it in memory.
  std::size_t maxReplyBytes = jsonReplyLimit;

  // Limits that fit the replies the kit expects: JSON documents of the service, and the replies
  // of resumable-upload requests, which carry at most a short error body.
  static constexpr std::size_t jsonReplyLimit = std::size_t{16} << 20;
  static constexpr std::size_t chunkReplyLimit = std::size_t{64} << 10;
};

// One HTTP reply.
struct HTTPReply {
  std::int64_t status = 0;
  HTTPHeaders headers;
  Bytes body;
};

// A request that got no HTTP reply. `code` classifies the failure in the numbering of the
// platform's URL-loading errors (-1001 timed out, -1003 host not found, -1004 cannot connect,
// -1005 connection lost, -1009 no network, -1011 bad reply, -1200 secure connection failed,
// -1002 unsupported URL, -1103 reply longer than the request takes, -1 anything else, running out
// of memory included); `what()` describes it.
class TransportError : public std::runtime_error {
 public:
  TransportError(int code, const std::string& description)
      : std::runtime_error(description), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// An ephemeral HTTP session: no cookies, no cache, no stored credentials; connections are reused
// between requests. It speaks only http and https and never follows redirects, so a 3xx reply is
// returned like any other. Safe to use from any number of threads at once.
class URLSession {
 public:
  struct Configuration {
    // How long a request may make no progress (connecting, sending or waiting for the reply)
    // before it fails as timed out. A slow transfer that keeps moving never times out.
    std::chrono::seconds idleTimeout{60};
  };

  URLSession();
  explicit URLSession(Configuration configuration);
  ~URLSession();
  URLSession(const URLSession&) = delete;
  URLSession& operator=(const URLSession&) = delete;

  // Sends `request` and blocks until the whole reply has arrived. Throws TransportError when no
  // HTTP reply arrives; any HTTP status, 4xx and 5xx included, is a reply. Header names or values
  // holding CR, LF or NUL, and names that are empty or hold ":", are refused with TransportError
  // before anything is sent. A reply body longer than `request.maxReplyBytes`, or header fields
  // longer than maxReplyHeaderBytes in all, fail with TransportError code -1103; running out of
  // memory fails with TransportError code -1. Nothing else is thrown.
  HTTPReply send(const HTTPRequest& request) const;

  // The most bytes of header fields that one reply may carry, every line counted.
  static constexpr std::size_t maxReplyHeaderBytes = std::size_t{64} << 10;

 private:
  struct Pool;
  HTTPReply perform(const HTTPRequest& request) const;

  Configuration configuration_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace orvex::platform
