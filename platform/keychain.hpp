#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/bytes.hpp"

namespace orvex::platform {

// Status codes of keychain calls. Success and "no such item" keep the values that callers
// interpret; the other codes name the ways the credential store itself can fail.
inline constexpr std::int32_t keychainSuccess = 0;
inline constexpr std::int32_t keychainItemNotFound = -25300;
// No credential store is reachable (no session bus, no Secret Service).
inline constexpr std::int32_t keychainNotAvailable = -25291;
// The store is locked and unlocking it would need the user.
inline constexpr std::int32_t keychainInteractionNotAllowed = -25308;
// Any other failure of the store.
inline constexpr std::int32_t keychainInternalError = -26276;

// Which generic-password items a keychain call addresses. An item matches when its service and
// account equal these and, only when `accessGroup` is given, its access group equals it too.
struct KeychainQuery {
  std::string service;
  std::string account;
  std::optional<std::string> accessGroup;
};

// The user's keychain of generic-password items. Every call may run on any thread; each call is
// one round trip to the credential store and none is atomic with another.
class Keychain {
 public:
  // The result of a lookup: a status code and, on success, the item's bytes.
  struct Lookup {
    std::int32_t status = keychainSuccess;
    std::optional<Bytes> data;
  };

  virtual ~Keychain() = default;

  // The bytes of one item matching `query`: status keychainSuccess with the data, or
  // keychainItemNotFound, or a failure code.
  virtual Lookup copyMatching(const KeychainQuery& query) = 0;

  // Removes every item matching `query`: keychainSuccess when something was removed,
  // keychainItemNotFound when nothing matched, or a failure code.
  virtual std::int32_t deleteMatching(const KeychainQuery& query) = 0;

  // Adds one item with the attributes of `query` and the given data: keychainSuccess or a
  // failure code.
  virtual std::int32_t add(const KeychainQuery& query, std::span<const std::uint8_t> data) = 0;

  // The user's login keyring through the Secret Service on the session bus (libsecret). Items
  // go to the default collection; it must be unlocked, since no prompt can be shown.
  static std::shared_ptr<Keychain> secretService();
};

}  // namespace orvex::platform
