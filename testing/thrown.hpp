#pragma once

#include <optional>

namespace orvex::testing {

// The exception of type E that `call` throws, or no value when it returns normally. Other
// exceptions pass through.
template <class E, class F>
std::optional<E> thrown(F&& call) {
  try {
    call();
  } catch (const E& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace orvex::testing
