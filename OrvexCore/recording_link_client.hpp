#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "OrvexCore/redaction_rules.hpp"
#include "platform/url.hpp"
#include "platform/url_session.hpp"

namespace orvex {

// The client of the service endpoints behind a recording link, which lets anyone holding the
// link send a recording to a workspace. It carries no account credentials: the link token is part
// of every path, and further headers come from the caller. A plain value; copies share the
// session but not `headers`. It has no locks or threads and never retries.
class RecordingLinkClient {
 public:
  // The link's information.
  struct Info {
    std::string title;
    std::optional<std::string> message;
    std::string workspace;
    std::int64_t maxDurationMs = 0;
    std::int64_t maxBytes = 0;
    std::optional<bool> siteVerified;
    std::optional<RedactionRules> redaction;
    bool operator==(const Info&) const = default;
  };

  // One upload target.
  struct Upload {
    platform::URL url;
    std::int64_t chunkBytes = 0;
    bool operator==(const Upload&) const = default;
  };

  // The reply to a submission.
  struct Started {
    std::string id;
    Upload upload;
    std::optional<std::map<std::string, Upload>> uploads;
    // What `finish` sends back.
    std::string finish;
    bool operator==(const Started&) const = default;
  };

  // The service refused a request. `message` is written for the user.
  class Failure : public std::exception {
   public:
    Failure(std::string message, std::optional<std::string> code = std::nullopt)
        : message_(std::move(message)), code_(std::move(code)) {}
    const std::string& message() const { return message_; }
    // A machine-readable reason, when the service gave one.
    const std::optional<std::string>& code() const { return code_; }
    // The user-facing description: the message.
    const std::string& errorDescription() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const Failure& other) const {
      return message_ == other.message_ && code_ == other.code_;
    }

    static constexpr std::string_view workspaceFullCode = "workspace_storage_full";
    // The workspace has no room left for new reports.
    static const Failure workspaceFull;

   private:
    std::string message_;
    std::optional<std::string> code_;
  };

  // The time-out of every request: how long it may go without progress.
  static constexpr std::chrono::seconds requestTimeout{60};
  // What a link token looks like.
  static constexpr std::string_view tokenPattern = "^[A-Za-z0-9_-]{6,40}$";

  // A client for the link `token` of the service at `origin`. `app` is sent as "X-Orvex-App";
  // `serviceHost`, the host name of the service's web site (a setting), opens the message of a
  // service that is out of space. Sends nothing.
  RecordingLinkClient(platform::URL origin, std::string token, std::string app,
                      std::shared_ptr<platform::URLSession> session, std::string serviceHost);

  const platform::URL& origin() const { return origin_; }
  const std::string& token() const { return token_; }
  const std::string& app() const { return app_; }
  const std::string& serviceHost() const { return serviceHost_; }

  // Carries every request.
  std::shared_ptr<platform::URLSession> session;
  // Extra header fields of every JSON request (never of an upload), sent in the map's order.
  std::map<std::string, std::string> headers;

  // The token of a link URL whose path is exactly "/record/<token>" (a trailing "/" allowed), the
  // token matching tokenPattern; both components are compared percent-decoded. Scheme, host,
  // query and fragment are not looked at. No value for a URL of any other shape.
  static std::optional<std::string> token(const platform::URL& url);

  // GETs "api/record/<token>/". Throws Failure when the service refuses (any status outside
  // 200-299), platform::TransportError when no reply arrives, DecodingError when the reply does
  // not decode.
  Info info() const;
  // POSTs the caller's object to "api/record/<token>/submit/". Throws as `info`, and the JSON
  // library's error when the object cannot be serialised (nothing is sent then).
  Started submit(const nlohmann::json& object) const;
  // POSTs {"finish": finish} to "api/record/<token>/finish/". A 2xx reply must hold JSON
  // (an empty body is a DecodingError). Throws as `info`.
  void finish(const std::string& finish) const;

  // Sends the file in chunks of `target.chunkBytes` bytes with PATCH requests to `target.url`,
  // holding one chunk in memory at a time, and calls `progress` with the bytes the service holds
  // after each accepted chunk. An empty file sends nothing. Each chunk carries only
  // "Upload-Offset" and "Content-Type: application/offset+octet-stream", nothing of the JSON
  // requests. A 2xx reply moves to its "Upload-Offset", or past the bytes sent when it names no
  // usable one (a negative offset is not usable); a 409 moves to its "Upload-Offset", back or
  // forward. The upload is complete once the offset reaches the file's size; `progress` never
  // sees more than that size.
  // Throws platform::TransportError with code -1002 before anything is opened or sent when the
  // target is not an absolute http or https URL with a host, and platform::TransportError when no
  // reply arrives; std::filesystem::filesystem_error when the file cannot be opened or read;
  // the failure built from the reply for 507 and 429; and Failure with uploadStopped for any
  // other status, a 409 without a usable offset, a reply offset past the file's size, a chunk
  // size below 1, a pass that reads nothing, a reply that leaves the offset where it was, or
  // more than maxSetbacks replies that send the offset back. The file is closed on every path.
  void upload(const std::filesystem::path& file, const Upload& target,
              const std::function<void(std::int64_t)>& progress) const;

  // The message of an upload that did not go through.
  static constexpr std::string_view uploadStopped =
      "The upload stopped. Check your connection and try again.";
  // How many replies of one upload may send the offset back before it counts as stuck.
  static constexpr int maxSetbacks = 16;

  // The failure for a refused request with `status` and `body`, as the user is told of it.
  Failure failure(std::int64_t status, std::string_view body) const;

 private:
  template <class T>
  T json(std::string_view operation, const std::optional<nlohmann::json>& body) const;

  platform::URL origin_;
  std::string token_;
  std::string app_;
  std::string serviceHost_;
};

// Replies are read after their keys have been renamed from snake_case; keys the records do not
// name are ignored. Throws DecodingError when a required key is missing or a value has the wrong
// type ("message" and "siteVerified" may be absent or null; "redaction", when present, must be
// well-formed).
void from_json(const nlohmann::json& json, RecordingLinkClient::Info& info);

}  // namespace orvex

namespace nlohmann {
// Records holding a URL, which has no empty value, are decoded by value.
template <>
struct adl_serializer<orvex::RecordingLinkClient::Upload> {
  // {"url": a text that parses as a URL, "chunkBytes": a 64-bit integer}.
  static orvex::RecordingLinkClient::Upload from_json(const json& value);
};
template <>
struct adl_serializer<orvex::RecordingLinkClient::Started> {
  // {"id": text, "upload": target, "uploads": optional object of targets, "finish": text}.
  static orvex::RecordingLinkClient::Started from_json(const json& value);
};
}  // namespace nlohmann
