#include "kit/service/connect_attempt.hpp"

#include <string_view>

#include "platform/bytes.hpp"
#include "platform/unicode.hpp"

namespace orvex {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A query name or value with its "%XX" escapes decoded. No value when an escape is malformed or
// the result is not UTF-8 text.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (platform::decodeUTF8Lossy(asBytes(out)) != out) return std::nullopt;
  return out;
}

// The value of the first query item named `name`: absent when there is no such item; an item
// without "=" (or whose value cannot be decoded) has a value that is absent too.
std::optional<std::string> firstItem(std::string_view query, std::string_view name) {
  while (true) {
    std::size_t end = query.find('&');
    std::string_view item = query.substr(0, end);
    std::size_t equals = item.find('=');
    if (percentDecoded(item.substr(0, equals)) == name) {
      if (equals == std::string_view::npos) return std::nullopt;
      return percentDecoded(item.substr(equals + 1));
    }
    if (end == std::string_view::npos) return std::nullopt;
    query.remove_prefix(end + 1);
  }
}

}  // namespace

const char* CallbackError::what() const noexcept {
  switch (kind_) {
    case Kind::notAConnectLink:
      return "notAConnectLink";
    case Kind::wrongState:
      return "wrongState";
    case Kind::missingCode:
      return "missingCode";
  }
  return "CallbackError";
}

std::string code(const platform::URL& callback, const std::string& expectedState) {
  if (callback.scheme() != "orvex" || callback.host() != "connected") {
    throw CallbackError(CallbackError::Kind::notAConnectLink);
  }
  std::optional<std::string_view> query = callback.query();
  if (!query) throw CallbackError(CallbackError::Kind::notAConnectLink);
  // Texts compare by canonical equivalence throughout the kit: a state that comes back in the
  // other normalisation form is still the state that went out.
  std::optional<std::string> state = firstItem(*query, "state");
  if (!state || !platform::canonicallyEqual(*state, expectedState)) {
    throw CallbackError(CallbackError::Kind::wrongState);
  }
  std::optional<std::string> code = firstItem(*query, "code");
  if (!code || code->empty()) throw CallbackError(CallbackError::Kind::missingCode);
  return *code;
}

CallbackDecision ConnectAttempt::receive(const platform::URL& callback) {
  using Reason = CallbackDecision::IgnoreReason;
  if (isExchanging_) return CallbackDecision::ignore(Reason::busy);
  if (!pending_) return CallbackDecision::ignore(Reason::noAttempt);
  std::string found;
  try {
    found = code(callback, pending_->state);
  } catch (const CallbackError&) {
    return CallbackDecision::ignore(Reason::notThisAttempt);
  }
  std::string verifier = std::move(pending_->verifier);
  pending_.reset();
  isExchanging_ = true;
  return CallbackDecision::exchange(std::move(found), std::move(verifier));
}

}  // namespace orvex
