#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "kit/service/token_store.hpp"

namespace orvex {

// A token store that keeps the token in memory only, for callers that want nothing persisted.
// Safe to use from any number of threads; its operations never throw.
class MemoryTokenStore : public TokenStore {
 public:
  // A store that starts with `token` (or with none).
  explicit MemoryTokenStore(std::optional<std::string> token = std::nullopt);
  MemoryTokenStore(const MemoryTokenStore&) = delete;
  MemoryTokenStore& operator=(const MemoryTokenStore&) = delete;

  std::optional<std::string> read() override;
  void write(const std::string& token) override;
  void remove() override;

 private:
  std::mutex mutex_;
  std::optional<std::string> token_;  // guarded by mutex_
};

}  // namespace orvex
