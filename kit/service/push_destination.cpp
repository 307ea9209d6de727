#include "kit/service/push_destination.hpp"

#include <array>

#include "kit/service/api_client.hpp"
#include "kit/service/text_equality.hpp"
#include "platform/characters.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

using Screen = PushDestination::Screen;

constexpr std::array<std::pair<Screen, std::string_view>, 6> kScreens{{
    {Screen::record, "record"},
    {Screen::library, "library"},
    {Screen::links, "links"},
    {Screen::settings, "settings"},
    {Screen::taps, "taps"},
    {Screen::safariLogs, "safari-logs"},
}};

// The rest of `text` after `prefix` when its first characters are the prefix's characters: a
// combining mark after the prefix's last character makes a different character, so no match.
std::optional<std::string_view> afterPrefix(std::string_view text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());
  if (!rest.empty()) {
    std::string_view lastOfPrefix = platform::characters(prefix).back();
    std::string_view joined = text.substr(prefix.size() - lastOfPrefix.size());
    if (platform::characters(joined).front().size() != lastOfPrefix.size()) return std::nullopt;
  }
  return rest;
}

bool isReportCharacter(std::string_view character) {
  return character == "-" || character == "_" || platform::startsWithAlphabetic(character) ||
         platform::startsWithNumeric(character);
}

}  // namespace

bool PushDestination::Report::operator==(const Report& other) const {
  return text_equality::same(identifier, other.identifier);
}

std::string_view rawValue(PushDestination::Screen screen) {
  for (const auto& [value, raw] : kScreens) {
    if (value == screen) return raw;
  }
  return {};
}

std::optional<PushDestination::Screen> screenFromRawValue(std::string_view raw) {
  for (const auto& [value, name] : kScreens) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

std::optional<PushDestination> PushDestination::parse(std::string_view text,
                                                      std::string_view serviceHost) {
  if (auto rest = afterPrefix(text, "screen:report/")) {
    if (rest->empty()) return std::nullopt;
    for (std::string_view character : platform::characters(*rest)) {
      if (!isReportCharacter(character)) return std::nullopt;
    }
    return PushDestination{Report{std::string(*rest)}};
  }
  if (auto rest = afterPrefix(text, "screen:")) {
    if (auto screen = screenFromRawValue(*rest)) return PushDestination{*screen};
    return std::nullopt;
  }
  if (auto rest = afterPrefix(text, "url:")) {
    // The host must be named exactly; an empty setting must not match a URL without a host.
    if (serviceHost.empty()) return std::nullopt;
    std::optional<platform::URL> url = platform::URL::parse(std::string(*rest));
    if (!url || url->scheme() != "https" || url->host() != serviceHost) return std::nullopt;
    return PushDestination{std::move(*url)};
  }
  if (auto rest = afterPrefix(text, "card:")) {
    // The same decimal form as an upload offset: a sign, digits, nothing else, 64 bits.
    if (auto number = APIClient::uploadOffset(*rest)) return PushDestination{Card{*number}};
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace orvex
