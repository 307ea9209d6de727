#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "OrvexCore/json_decoding.hpp"
#include "kit/drafts/complete_details.hpp"
#include "kit/drafts/created_recording.hpp"
#include "kit/drafts/new_recording.hpp"
#include "kit/service/activity_switch.hpp"
#include "kit/service/api_error.hpp"
#include "kit/service/folder_info.hpp"
#include "kit/service/in_app_card.hpp"
#include "kit/service/install_registration.hpp"
#include "kit/service/me.hpp"
#include "kit/service/push_state.hpp"
#include "kit/service/recording_link.hpp"
#include "kit/service/recording_page.hpp"
#include "kit/service/report_destinations.hpp"
#include "kit/service/report_detail.hpp"
#include "kit/service/send_outcome.hpp"
#include "kit/service/token_store.hpp"
#include "kit/service/workspace_info.hpp"
#include "platform/bytes.hpp"
#include "platform/internet_date.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"
#include "platform/url_session.hpp"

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
            std::shared_ptr<platform::URLSession> session = nullptr);

  // What one chunk request got back.
  struct ChunkReply {
    // The HTTP status; 0 when no HTTP reply arrived.
    std::int64_t status = 0;
    // The reply's "Upload-Offset" as parsed by uploadOffset; absent when missing or invalid.
    std::optional<std::int64_t> offset;
    // The "detail" of the reply body, when it has one.
    std::optional<std::string> detail;
  };

  // The destinations that `send` accepts, compared exactly.
  static constexpr std::array<std::string_view, 4> sendDestinations = {"slack", "linear", "jira",
                                                                       "github"};

  // The origin given at construction.
  const platform::URL& origin() const { return origin_; }
  // The token store and the session, shared by every copy.
  const std::shared_ptr<TokenStore>& tokens() const { return tokens_; }
  const std::shared_ptr<platform::URLSession>& session() const { return session_; }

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
                   const platform::HTTPHeaders& headers = {}) const;

  // ---- Endpoints. Each throws APIError only, and passes the request's own errors through. ----

  // POSTs {"code", "verifier"} to "api/devices/exchange/" without authorization. On 201 stores
  // the reply's token and returns it. Throws `invalidCode` on 400, `server(201)` for an
  // undecodable reply, `server(0)` when storing fails, `server(status)` for any other status.
  std::string exchange(const std::string& code, const std::string& verifier) const;
  // The account ("api/me/"), read with its keys as written. `disconnected` on 401,
  // `server(status)` otherwise (an undecodable 200 included).
  Me me() const;
  // The generic fetches of the workspaces, a workspace's folders, a page of recordings (the
  // search text trimmed and percent-encoded, sent as "q" only when something is left), the
  // recording links and a report's destinations.
  std::vector<WorkspaceInfo> workspaces() const;
  std::vector<FolderInfo> folders(const std::string& workspace) const;
  RecordingPage recordings(const std::string& workspace, const std::string& query,
                           std::int64_t page) const;
  std::vector<RecordingLink> recordingLinks() const;
  ReportDestinations report(const std::string& identifier) const;
  // Deletes the stored token, then tells the service with the token it held. Nothing is sent
  // when no token is stored; every failure is dropped.
  void signOut() const;
  // POSTs the record to "api/recordings/". 201 is the only success; an undecodable 201 is
  // `server(201)`; any other status goes through `error`.
  CreatedRecording createRecording(const NewRecording& recording) const;
  // Sends a report to one of `sendDestinations`. Never throws: every failure is folded into the
  // outcome ("Connect your account again." when no token is stored, else the service's detail).
  SendOutcome send(const std::string& report, const std::string& to) const;
  // POSTs to "api/recordings/<id>/complete/" with the details as the body (none when absent).
  // Succeeds on 200 and on 409 with the detail "not_uploading"; anything else goes through
  // `error`.
  void complete(const std::string& recordingId,
                const std::optional<CompleteDetails>& details) const;
  // DELETEs the recording; every failure is dropped.
  void deleteRecording(const std::string& identifier) const;

  // ---- Push registration, consent, cards and events. Each sends its request authorized
  // exactly when a device token is stored (read once beforehand; a failed read counts as none),
  // and otherwise without Authorization. The request's own failures (among them `disconnected`
  // for a token that cannot go into a header, which is never sent) pass through the operations
  // that throw and are dropped, with nothing sent, by markViewed and pushEvent. Identifiers go
  // into paths through pathIdentifier. ----

  // POSTs the registration to "api/push/installs/" with the caller's `headers` added. A 200 that
  // decodes as PushState is the result; anything else fails through `error`.
  PushState registerInstall(const InstallRegistration& registration,
                            const platform::HTTPHeaders& headers) const;
  // POSTs {"news"?, "cards"?} (only the values given; {} for none) to
  // "api/push/installs/<install>/consent/". Result and failures as registerInstall.
  PushState setConsent(const std::string& install, std::optional<bool> news,
                       std::optional<bool> cards) const;
  // POSTs {"activity": {<raw value>: on}} to the same consent path. Result and failures as
  // registerInstall.
  PushState setActivity(const std::string& install, ActivitySwitch activitySwitch, bool on) const;
  // POSTs to "api/recordings/<recording>/view/" without a body. Never fails.
  void markViewed(const std::string& recording) const;
  // GETs "api/push/cards/" with "X-Orvex-Install: <install>". A 200 gives its cards, or none at
  // all when the body is not a list of cards; any other status fails through `error`.
  std::vector<InAppCard> cards(const std::string& install) const;
  // POSTs {"install_id", "campaign", "event", "button"?} to "api/push/events/". Never fails.
  void pushEvent(const std::string& install, std::int64_t campaign, const std::string& event,
                 std::optional<std::int64_t> button) const;

  // The detail of one report: the generic fetch of "api/recordings/<identifier>/", the identifier
  // percent-encoded by pathIdentifier.
  ReportDetail recording(const std::string& identifier) const;

  // Sends one resumable-upload request to `url` ("HEAD" to ask for the offset, "PATCH" with the
  // offset and the bytes to append) with the client's User-Agent and nothing of the service's
  // own: no Authorization, no Accept. Never throws and never judges the status: a transport
  // failure, or a URL that isUploadURL refuses (not sent at all), is status 0 and is logged at
  // error level with the method and the failure, never with the URL, which grants the upload.
  ChunkReply uploadChunk(std::string_view method, const std::string& url,
                         std::optional<std::int64_t> offset, std::optional<Bytes> body) const;

  // An "Upload-Offset" value: an optional "+" or "-", then one or more digits and nothing else,
  // within the 64-bit signed range. No value for any other text.
  static std::optional<std::int64_t> uploadOffset(std::string_view text);

  // The search text of a recordings query: trimmed of white space and line breaks at both ends,
  // then percent-encoded (letters, digits and !$'()*,-./:;_~@ stay). Empty when nothing is left.
  static std::string searchQueryValue(std::string_view text);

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
  // Whether a push operation goes authorized: a token is stored and readable. The request core
  // reads it again and refuses it there if it is unfit for a header.
  bool hasToken() const;
  static std::optional<nlohmann::json> snakeCaseJSON(std::span<const std::uint8_t> data);
  static std::optional<nlohmann::json> plainJSON(std::span<const std::uint8_t> data);
  // `json` as a request body. Absent when it cannot be written as JSON (invalid UTF-8 in a
  // text): the request then goes without a body instead of failing.
  static std::optional<Bytes> jsonBody(const nlohmann::json& json);
  // A 200 reply decoded as T (keys renamed from snake_case first when `snakeCase`); throws
  // `server(200)` when it does not decode, `disconnected` on 401 and `server(status)` otherwise.
  template <class T>
  static T decoded(const Response& response, bool snakeCase);

  platform::URL origin_;
  std::shared_ptr<TokenStore> tokens_;
  std::shared_ptr<platform::URLSession> session_;
};

void from_json(const nlohmann::json& json, APIClient::Reply& reply);

template <class T>
T APIClient::get(std::string_view path) const {
  return decoded<T>(request("GET", path), true);
}

template <class T>
T APIClient::decoded(const Response& response, bool snakeCase) {
  if (response.status == 200) {
    auto json = snakeCase ? snakeCaseJSON(response.data) : plainJSON(response.data);
    if (json) {
      try {
        return json->get<T>();
      } catch (const DecodingError&) {
      } catch (const nlohmann::json::exception&) {
      } catch (const std::bad_alloc&) {
      }
    }
    throw APIError::server(200);
  }
  if (response.status == 401) throw APIError::disconnected();
  throw APIError::server(response.status);
}

}  // namespace orvex
