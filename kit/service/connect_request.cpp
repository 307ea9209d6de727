/*
 * Builds the values of a connect request and the link that sends them out. make() draws random
 * bytes for the verifier and the state, encodes them with base64URL, and derives the challenge
 * from the verifier through challengeFor. connectURL escapes each value with connectQueryValue and
 * appends them under the connect path, leaving the verifier out. deviceName builds a display name
 * bounded in user-perceived characters.
 */
#include "kit/service/connect_request.hpp"

#include "kit/service/api_client.hpp"
#include "kit/service/text_equality.hpp"
#include "platform/bytes.hpp"
#include "platform/characters.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/secure_random.hpp"
#include "platform/sha256.hpp"
#include "platform/text_trim.hpp"
#include "platform/unicode.hpp"

namespace orvex {

std::string ConnectRequest::base64URL(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Four characters per three bytes, rounded up: 32 bytes reserve (128 + 2) / 3 = 43, and 16 bytes
  // reserve 22, the exact unpadded lengths.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes are packed into 24 bits, and four 6-bit indices are taken from the top, at
    // shifts 18, 12, 6 and 0.
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(group >> shift) & 63]);
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    // With one byte left, say "f" (0x66), group is 0x660000 and k runs 0..1, giving the top two
    // sextets 25 and 32, that is "Zg".
    std::uint32_t group = bytes[i] << 16;
    if (left == 2) group |= bytes[i + 1] << 8;
    // One byte left gives two characters, two bytes give three; no padding follows.
    for (std::size_t k = 0; k <= left; ++k) out.push_back(kAlphabet[(group >> (18 - 6 * k)) & 63]);
  }
  return out;
}

std::string ConnectRequest::challengeFor(std::string_view verifier) {
  // The 32-byte digest encodes to 43 characters, the same length as the verifier.
  return base64URL(platform::sha256(asBytes(verifier)));
}

ConnectRequest ConnectRequest::make() {
  std::string verifier = base64URL(platform::randomBytes(verifierByteCount));
  std::string challenge = challengeFor(verifier);
  return ConnectRequest{std::move(verifier), std::move(challenge),
                        base64URL(platform::randomBytes(stateByteCount))};
}

bool ConnectRequest::operator==(const ConnectRequest& other) const {
  using text_equality::same;
  return same(verifier, other.verifier) && same(challenge, other.challenge) &&
         same(state, other.state);
}

std::string connectQueryValue(std::string_view value) {
  // Round-tripping through the lossy decoder detects invalid UTF-8, since any replaced byte makes
  // the text differ; such a value is sent empty rather than partly escaped.
  if (platform::decodeUTF8Lossy(asBytes(value)) != value) return {};
  return platform::percentEncoded(value, connectQueryAllowed);
}

platform::URL connectURL(const platform::URL& origin, const ConnectRequest& request,
                         std::string_view deviceName, const std::optional<std::string>& app) {
  std::string query = "challenge=" + connectQueryValue(request.challenge) +
                      "&state=" + connectQueryValue(request.state) +
                      "&name=" + connectQueryValue(deviceName);
  if (app) query += "&app=" + connectQueryValue(*app);
  // The origin already parsed and everything appended is escaped, so the link always parses.
  return platform::URL::parse(APIClient::requestURL(origin, "app/connect-mac?" + query)).value();
}

std::string deviceName(const std::optional<std::string>& computerName) {
  // Trimming comes before the empty check, so a name made only of white space falls back to the
  // plain label.
  std::string_view name = computerName ? platform::trimmingWhitespace(*computerName) : "";
  if (name.empty()) return "Orvex for Mac";
  std::string full = "Orvex for Mac on " + std::string(name);
  // The cut counts the whole text including the 17-character prefix, so at most 63 characters of
  // the computer name survive.
  return std::string(platform::prefixCharacters(full, deviceNameLimit));
}

}  // namespace orvex
