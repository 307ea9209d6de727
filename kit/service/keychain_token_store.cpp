/*
 * Keeps the device token as one keychain item, found by the store's service, account and optional
 * access group, through a platform::Keychain that tests can swap out. Each operation builds its
 * query fresh from those fields and turns any failing status into a KeychainError. An "item not
 * found" status means no token on read and nothing to do on delete.
 */
#include "kit/service/keychain_token_store.hpp"

#include "platform/bytes.hpp"
#include "platform/keychain.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

// Service, account and access group in that order. Read, write and remove all use this one query,
// so they always address the same item.
platform::KeychainQuery queryOf(const KeychainTokenStore& store) {
  return {store.service, store.account, store.accessGroup};
}

}  // namespace

KeychainError::KeychainError(std::int32_t status)
    : status_(status), description_("keychain call failed with status " + std::to_string(status)) {}

KeychainTokenStore::KeychainTokenStore(std::string service, std::optional<std::string> accessGroup)
    : KeychainTokenStore(std::move(service), std::move(accessGroup),
                         platform::Keychain::secretService()) {}

KeychainTokenStore::KeychainTokenStore(std::string service, std::optional<std::string> accessGroup,
                                       std::shared_ptr<platform::Keychain> keychain)
    : service(std::move(service)),
      accessGroup(std::move(accessGroup)),
      keychain_(std::move(keychain)) {}

std::optional<std::string> KeychainTokenStore::read() {
  platform::Keychain::Lookup lookup = keychain_->copyMatching(queryOf(*this));
  if (lookup.status == platform::keychainItemNotFound) return std::nullopt;
  if (lookup.status != platform::keychainSuccess) throw KeychainError(lookup.status);
  // A success that returned no data is still thrown, as a KeychainError carrying the success
  // status, so callers see a failure and never an empty read.
  if (!lookup.data) throw KeychainError(platform::keychainSuccess);
  return platform::decodeUTF8Lossy(*lookup.data);
}

void KeychainTokenStore::write(const std::string& token) {
  platform::KeychainQuery query = queryOf(*this);
  // Deleting first turns the add into an overwrite, and a missing item is accepted. If the add
  // below then fails, the old token is already gone.
  std::int32_t status = keychain_->deleteMatching(query);
  if (status != platform::keychainSuccess && status != platform::keychainItemNotFound) {
    throw KeychainError(status);
  }
  status = keychain_->add(query, asBytes(token));
  if (status != platform::keychainSuccess) throw KeychainError(status);
}

void KeychainTokenStore::remove() {
  std::int32_t status = keychain_->deleteMatching(queryOf(*this));
  if (status != platform::keychainSuccess && status != platform::keychainItemNotFound) {
    throw KeychainError(status);
  }
}

}  // namespace orvex
