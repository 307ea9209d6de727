#pragma once

#include <stdexcept>
#include <string>

namespace orvex {

// Raised when a draft cannot be written as "draft.json" (a number that is not finite, text that
// is not UTF-8) or when a stored "draft.json" does not decode. The message names the field and
// the fault, never the field's value: upload URLs must not reach logs through it.
class DraftCodingError : public std::runtime_error {
 public:
  enum class Kind { encoding, decoding };

  DraftCodingError(Kind kind, const std::string& message)
      : std::runtime_error(message), kind_(kind) {}

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace orvex
