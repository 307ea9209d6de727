#pragma once

#include <optional>
#include <string>

#include "kit/service/text_equality.hpp"
#include "platform/url.hpp"

namespace orvex {

// The result of sending a recording to one destination: whether the service accepted it, the
// link it returned, and on refusal the reason to show.
struct SendOutcome {
  bool ok = false;
  std::optional<platform::URL> url;
  std::optional<std::string> message;

  // Field-wise; the message compares by canonical equivalence, the URL by its text.
  bool operator==(const SendOutcome& other) const {
    return ok == other.ok && url == other.url && text_equality::same(message, other.message);
  }
};

}  // namespace orvex
