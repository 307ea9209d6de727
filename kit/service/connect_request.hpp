#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/url.hpp"

namespace orvex {

// How many random bytes make a verifier and a state.
inline constexpr std::size_t verifierByteCount = 32;
inline constexpr std::size_t stateByteCount = 16;
// The longest device name, in user-perceived characters.
inline constexpr std::size_t deviceNameLimit = 80;

// One browser round trip that connects the account, secured by an S256 proof key: the verifier
// stays with the application and goes only to the token exchange; the challenge and the state go
// out in the connect link, and the state must come back in the callback.
struct ConnectRequest {
  // Base64url of 32 random bytes, 43 characters.
  std::string verifier;
  // Base64url of the SHA-256 digest of the verifier's UTF-8 bytes, 43 characters.
  std::string challenge;
  // Base64url of 16 random bytes, 22 characters.
  std::string state;

  // A new request with fresh values from the secure random source (whose failure ends the
  // program).
  static ConnectRequest make();

  // The S256 challenge of a verifier: base64url of the SHA-256 digest of its UTF-8 bytes.
  static std::string challengeFor(std::string_view verifier);

  // The URL-safe base64 alphabet ("-" and "_" in place of "+" and "/") without "=" padding.
  static std::string base64URL(std::span<const std::uint8_t> bytes);

  // Field-wise, texts by canonical equivalence.
  bool operator==(const ConnectRequest& other) const;
};

// The characters that a connect-link query value keeps as they are.
inline constexpr std::string_view connectQueryAllowed =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!$'()*,-.:_~@";

// A connect-link query value: the characters of connectQueryAllowed stay, every other UTF-8 byte
// becomes "%XX" (upper-case hexadecimal). Text that is not valid UTF-8 cannot be encoded and
// gives the empty text.
std::string connectQueryValue(std::string_view value);

// The connect link: `origin` with "app/connect-mac" appended to its path and the query
// challenge=…&state=…&name=… (then &app=… when `app` is given), each value encoded by
// connectQueryValue. Any query or fragment of the origin is dropped. The verifier is never part
// of the link.
platform::URL connectURL(const platform::URL& origin, const ConnectRequest& request,
                         std::string_view deviceName, const std::optional<std::string>& app);

// "Orvex for Mac on " followed by the computer name trimmed of white space and line breaks, cut
// to its first deviceNameLimit user-perceived characters; "Orvex for Mac" when there is no name
// or nothing is left of it.
std::string deviceName(const std::optional<std::string>& computerName);

}  // namespace orvex
