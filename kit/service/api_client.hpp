#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "OrvexCore/json_decoding.hpp"
#include "kit/service/api_error.hpp"
#include "kit/service/token_store.hpp"
#include "kit/service/url_session.hpp"
#include "platform/bytes.hpp"
#include "platform/internet_date.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

namespace orvex {

// The HTTP client of the service's JSON API. A value: copies share the session and the token
// store. It starts no threads, never retries, and its operations may run at the same time on any
// threads. Every throwing operation throws APIError only.
class APIClient {
 public:
  // The status and body of a reply, whatever the status.
  struct Response {
    std::int64_t status = 0;
    Bytes data;
  };

  // The token exchange's reply: {"token": text}, read with its keys as written.
  struct Reply {
    std::string token;
    bool operator==(const Reply&) const = default;
  };

  // A client of the service at `origin` that keeps its device token in `tokens`. Without a
  // session it makes its own ephemeral one. Sends nothing.
  APIClient(platform::URL origin, std::shared_ptr<TokenStore> tokens,
            std::shared_ptr<URLSession> session = nullptr);

  // The origin given at construction.
  const platform::URL& origin() const { return origin_; }
  // The token store and the session, shared by every copy.
  const std::shared_ptr<TokenStore>& tokens() const { return tokens_; }
  const std::shared_ptr<URLSession>& session() const { return session_; }

  // Sends one request and returns its status and body without judging the status.
  // `path` is relative to the origin ("api/me/"), optionally followed by "?" and an already
  // percent-encoded query. The headers are, in this order and each replacing an earlier field of
  // the same name: Accept: application/json, User-Agent, Authorization: Device <token> (only when
  // `authorized`; the token is `token` when given, otherwise the stored one), the caller's
  // `headers`, and Content-Type: application/json when there is a body.
  // Throws `disconnected` before sending anything when an authorized request has no usable token
  // (none stored, reading failed, or it holds CR, LF or NUL); `offline` or `server(0)` when the
  // transport fails (a caller header holding CR, LF or NUL fails that way too, unsent). Statuses of
  // 400 and above are logged at error level with the method, the path and the reply's detail.
  Response request(std::string_view method, std::string_view path,
                   const std::optional<Bytes>& body = std::nullopt, bool authorized = true,
                   const std::optional<std::string>& token = std::nullopt,
                   const HTTPHeaders& headers = {}) const;

  // GETs `path` (authorized) and decodes a 200 reply as T after renaming its keys from
  // snake_case. Throws `server(200)` when the body does not decode, `disconnected` on 401,
  // `server(status)` on any other status (2xx included), and the request's own errors.
  template <class T>
  T get(std::string_view path) const;

  // The error for a reply: 401 is `disconnected`; the detail "storage_full" is `storageFull`;
  // 507 or the detail "workspace_storage_full" is `workspaceFull`; 403 with the detail
  // "account_suspended" is `suspended`; anything else is `server(status)`. The first rule that
  // holds wins; details compare exactly.
  static APIError error(std::int64_t status, std::span<const std::uint8_t> data);

  // The text member "detail" of an error body, or no value when the body is not a JSON object
  // or its detail is absent, null or not text.
  static std::optional<std::string> detail(std::span<const std::uint8_t> data);

  // The URL that `request` sends `path` to: the origin with the path part appended (one "/"
  // between them; characters a path cannot hold are percent-encoded, existing "%XX" escapes are
  // kept) and the query, if any, exactly as passed.
  static std::string requestURL(const platform::URL& origin, std::string_view path);

  // An identifier made safe for a path segment or a query value: letters, digits, "-" and "_"
  // stay, every other UTF-8 byte becomes "%XX" with upper-case hexadecimal digits.
  static std::string pathIdentifier(std::string_view identifier);

  // Reads a service date: RFC 3339 text with or without a fraction of a second; a fraction longer
  // than three digits is cut to three. Throws DecodingError for a value that is not text, and
  // "Not a date: <text>" for text of any other form.
  static platform::Instant decodeDate(const nlohmann::json& value);

  // "Orvex-Mac/" followed by the running version's short string ("dev" when there is none).
  static std::string userAgent();

  // True for the transport error codes that mean the network is unreachable.
  static bool isOfflineCode(int code);

  // The client's logger: subsystem "dev.orvex.mac", category "api".
  static const platform::Logger& log();

 private:
  static std::optional<nlohmann::json> snakeCaseJSON(std::span<const std::uint8_t> data);

  platform::URL origin_;
  std::shared_ptr<TokenStore> tokens_;
  std::shared_ptr<URLSession> session_;
};

void from_json(const nlohmann::json& json, APIClient::Reply& reply);

template <class T>
T APIClient::get(std::string_view path) const {
  Response response = request("GET", path);
  if (response.status == 200) {
    if (auto json = snakeCaseJSON(response.data)) {
      try {
        return json->get<T>();
      } catch (const DecodingError&) {
      } catch (const nlohmann::json::exception&) {
      }
    }
    throw APIError::server(200);
  }
  if (response.status == 401) throw APIError::disconnected();
  throw APIError::server(response.status);
}

}  // namespace orvex
