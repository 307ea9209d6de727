#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/url.hpp"

namespace orvex {

// Where a notification or a card button takes the user, parsed from a short destination text
// such as "screen:library".
struct PushDestination {
  // A screen of the desktop application.
  enum class Screen { record, library, links, settings, taps, safariLogs };
  // A report, by its identifier.
  struct Report {
    std::string identifier;
    // Identifiers compare by canonical equivalence.
    bool operator==(const Report& other) const;
  };
  // An in-app card, by number.
  struct Card {
    std::int64_t number = 0;
    bool operator==(const Card&) const = default;
  };

  // A page on the service's own web site is held as its URL.
  std::variant<Screen, Report, platform::URL, Card> value;

  // Parses a destination text; prefixes compare character by character, case-sensitively:
  // - "screen:report/<id>": a report; the identifier must be non-empty and each of its
  //   characters a letter or a number (by its first scalar, in any script), "-" or "_".
  // - "screen:<raw value>": one of the six screens.
  // - "url:<URL>": a URL whose scheme is exactly "https" and whose host as written is exactly
  //   `serviceHost` (the host after any user information, before any port). An empty
  //   `serviceHost` accepts no URL.
  // - "card:<number>": an optional "+" or "-", then decimal digits only, within 64 bits.
  // Any other text gives no value.
  static std::optional<PushDestination> parse(std::string_view text, std::string_view serviceHost);

  bool operator==(const PushDestination&) const = default;
};

// "record", "library", "links", "settings", "taps" or "safari-logs".
std::string_view rawValue(PushDestination::Screen screen);

// The screen whose raw value is exactly `raw` (case-sensitive), or no value.
std::optional<PushDestination::Screen> screenFromRawValue(std::string_view raw);

}  // namespace orvex
