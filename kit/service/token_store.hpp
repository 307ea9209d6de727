#pragma once

#include <optional>
#include <string>

namespace orvex {

// Where the service client keeps the one device token of this installation. Implementations
// decide whether it survives the process and how their failures are reported.
class TokenStore {
 public:
  virtual ~TokenStore() = default;

  // The stored token, or no value when none is stored. May throw the store's own error.
  virtual std::optional<std::string> read() = 0;

  // Stores `token`, replacing any earlier one. May throw the store's own error.
  virtual void write(const std::string& token) = 0;

  // Removes the token; removing an absent token is no error. May throw the store's own error.
  // (Named `remove` because `delete` is reserved.)
  virtual void remove() = 0;
};

}  // namespace orvex
