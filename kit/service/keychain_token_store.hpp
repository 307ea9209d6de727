#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "kit/service/token_store.hpp"

namespace orvex {

namespace platform {
class Keychain;
}

// A failing keychain call, with the status code it returned.
class KeychainError : public std::exception {
 public:
  explicit KeychainError(std::int32_t status);
  std::int32_t status() const { return status_; }
  const char* what() const noexcept override { return description_.c_str(); }
  // Equal when the statuses are equal.
  bool operator==(const KeychainError& other) const { return status_ == other.status_; }

 private:
  std::int32_t status_;
  std::string description_;
};

// A token store that keeps the token as one generic-password item of the user's keychain, so it
// survives restarts. The item has service = `service`, account = "device-token", the access group
// when one is given, and the token's UTF-8 bytes as its data; nothing else is set. The store holds
// no state of its own: two stores with the same attributes see the same item. Operations throw
// KeychainError; a write is a removal followed by an addition, so two writes at the same moment
// can make one of them fail.
class KeychainTokenStore : public TokenStore {
 public:
  // A store on the user's keychain. Touches nothing until an operation is called.
  KeychainTokenStore(std::string service, std::optional<std::string> accessGroup = std::nullopt);
  // A store on the given keychain (tests use this to make a call fail).
  KeychainTokenStore(std::string service, std::optional<std::string> accessGroup,
                     std::shared_ptr<platform::Keychain> keychain);

  // The stored token, or no value when there is no item. Bytes that are not valid UTF-8 are read
  // with U+FFFD in their place, never refused.
  std::optional<std::string> read() override;
  // Removes any stored item, then adds one holding `token`. If the addition fails the store holds
  // no token.
  void write(const std::string& token) override;
  // Removes the item; no item is no error.
  void remove() override;

  const std::string service;
  const std::string account = "device-token";
  const std::optional<std::string> accessGroup;

 private:
  std::shared_ptr<platform::Keychain> keychain_;
};

}  // namespace orvex
