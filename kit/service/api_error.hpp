#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace orvex {

// The one error that the service client's operations throw.
class APIError : public std::exception {
 public:
  enum class Kind {
    // A status without a case of its own; status 0 for a transport failure that is not an offline
    // one and for a local failure.
    server,
    // No usable device token, or the service answered 401.
    disconnected,
    // The token exchange was refused with 400.
    invalidCode,
    // The transport failed in a way that means the network is unreachable.
    offline,
    // The service is out of storage.
    storageFull,
    // The account is suspended.
    suspended,
    // The workspace is out of storage.
    workspaceFull,
  };

  static APIError server(std::int64_t status) { return APIError(Kind::server, status); }
  static APIError disconnected() { return APIError(Kind::disconnected); }
  static APIError invalidCode() { return APIError(Kind::invalidCode); }
  static APIError offline() { return APIError(Kind::offline); }
  static APIError storageFull() { return APIError(Kind::storageFull); }
  static APIError suspended() { return APIError(Kind::suspended); }
  static APIError workspaceFull() { return APIError(Kind::workspaceFull); }

  Kind kind() const { return kind_; }
  // The HTTP status of a `server` error; 0 for every other case.
  std::int64_t status() const { return status_; }

  // True for the failures that retrying cannot cure: `suspended` and `workspaceFull`.
  bool isPermanent() const { return kind_ == Kind::suspended || kind_ == Kind::workspaceFull; }

  // Names the case (and the status of `server`), such as "server(404)" or "offline".
  const char* what() const noexcept override { return description_.c_str(); }

  // Same case, and for `server` the same status.
  bool operator==(const APIError& other) const {
    return kind_ == other.kind_ && status_ == other.status_;
  }

 private:
  explicit APIError(Kind kind, std::int64_t status = 0);

  Kind kind_;
  std::int64_t status_;
  std::string description_;
};

}  // namespace orvex
