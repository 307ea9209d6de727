#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.hpp"

namespace orvex::platform {

// Header fields in the order they are sent or were received.
using HTTPHeaders = std::vector<std::pair<std::string, std::string>>;

// One HTTP request as the session sends it.
struct HTTPRequest {
  std::string method = "GET";
  // An absolute http or https URL, already percent-encoded.
  std::string url;
  HTTPHeaders headers;
  std::optional<Bytes> body;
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
// -1002 unsupported URL, -1 anything else); `what()` describes it.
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
  // before anything is sent.
  HTTPReply send(const HTTPRequest& request) const;

 private:
  struct Pool;
  Configuration configuration_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace orvex::platform
