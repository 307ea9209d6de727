#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/unicode.hpp"

namespace orvex::text_equality {

// Equality of the service's texts inside records: canonically equivalent Unicode texts are equal.
inline bool same(const std::string& a, const std::string& b) {
  return platform::canonicallyEqual(a, b);
}

inline bool same(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

// Both absent, or both present and the same.
template <class T>
bool same(const std::optional<T>& a, const std::optional<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || same(*a, *b);
}

}  // namespace orvex::text_equality
