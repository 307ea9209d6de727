#pragma once

// Internal to the kit: the raw-value rules shared by the mark enumerations, whose raw value is
// the case name.

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::detail {

// The case of `cases` whose name (same position in `names`) is `raw`, or nothing.
template <class E, std::size_t N>
std::optional<E> caseNamed(const std::array<E, N>& cases,
                           const std::array<std::string_view, N>& names, std::string_view raw) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == raw) return cases[i];
  }
  return std::nullopt;
}

// Decodes a case from its name. Throws nlohmann::json::type_error for a value that is not a
// string or names no case of `typeName`.
template <class E, std::size_t N>
E caseFromJSON(const nlohmann::json& j, const std::array<E, N>& cases,
               const std::array<std::string_view, N>& names, const char* typeName) {
  const auto& raw = j.get_ref<const std::string&>();
  auto found = caseNamed(cases, names, raw);
  if (!found) {
    throw nlohmann::json::type_error::create(
        302, std::string("Cannot initialize ") + typeName + " from invalid String value " + raw,
        &j);
  }
  return *found;
}

}  // namespace orvex::detail
