/*
 * Sets or clears variables through setenv and unsetenv. For each name, it records the value from
 * before the first change and puts every recorded name back on destruction.
 */
#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace orvex::testing {

// Sets or clears environment variables for one test and restores them when it goes away.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void set(const char* name, std::optional<std::string> value) {
    // Only the first set of a name records the old value, so repeated sets still restore what was
    // there before.
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      // A name that was unset before is unset again, not set to an empty value.
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvex::testing
