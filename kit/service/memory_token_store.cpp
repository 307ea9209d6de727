/*
 * Holds the token in an optional guarded by one mutex. Every operation holds the lock for its
 * whole body, so read returns a copy taken under the lock.
 */
#include "kit/service/memory_token_store.hpp"

namespace orvex {

MemoryTokenStore::MemoryTokenStore(std::optional<std::string> token) : token_(std::move(token)) {}

std::optional<std::string> MemoryTokenStore::read() {
  std::lock_guard lock(mutex_);
  return token_;
}

void MemoryTokenStore::write(const std::string& token) {
  std::lock_guard lock(mutex_);
  token_ = token;
}

// Removing from a store that is already empty leaves it empty.
void MemoryTokenStore::remove() {
  std::lock_guard lock(mutex_);
  token_.reset();
}

}  // namespace orvex
