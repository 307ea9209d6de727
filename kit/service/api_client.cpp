/*
 * Implements the request core of APIClient and its helpers. requestURL joins the origin and the
 * path, escaping what a path cannot hold; setHeader keeps one field per name, so the order of its
 * calls decides which value wins. request adds the device token, sends through the shared session
 * and turns transport failures and running out of memory into APIError. error and detail map
 * failing replies, and decodeDate accepts three forms of date text.
 */
#include "kit/service/api_client.hpp"

#include <strings.h>

#include <algorithm>
#include <array>
#include <new>
#include <regex>

#include "platform/bounded_json.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/version.hpp"

namespace orvex {
namespace {

// Upper-case digits, so every escape reads like "%2F".
constexpr char kHex[] = "0123456789ABCDEF";

bool isAlphanumeric(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// RFC 3986 pchar and "/": what a path may hold unescaped.
bool isPathCharacter(unsigned char c) {
  return isAlphanumeric(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
                                  std::string_view::npos;
}

void appendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  // High nibble then low nibble: a space, 0x20, becomes "%20".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// Sets a header field, replacing an earlier field of the same name (names compare without case).
void setHeader(platform::HTTPHeaders& headers, const std::string& name, const std::string& value) {
  // strcasecmp compares names ignoring case, so "accept" replaces "Accept".
  auto same = [&](const auto& field) { return strcasecmp(field.first.c_str(), name.c_str()) == 0; };
  auto it = std::find_if(headers.begin(), headers.end(), same);
  if (it == headers.end()) {
    headers.emplace_back(name, value);
  } else {
    it->second = value;
    // The first match keeps its position and takes the value; later duplicates are erased, leaving
    // exactly one field of that name.
    headers.erase(std::remove_if(std::next(it), headers.end(), same), headers.end());
  }
}

}  // namespace

// A null session is replaced by a new default one, so session_ is never null.
APIClient::APIClient(platform::URL origin, std::shared_ptr<TokenStore> tokens,
                     std::shared_ptr<platform::URLSession> session)
    : origin_(std::move(origin)),
      tokens_(std::move(tokens)),
      session_(session ? std::move(session) : std::make_shared<platform::URLSession>()) {}

const platform::Logger& APIClient::log() {
  // Built on first use; C++ makes the initialisation of a local static thread-safe.
  static const platform::Logger logger("dev.orvex.mac", "api");
  return logger;
}

bool APIClient::isOfflineCode(int code) {
  // Timed out, host not found, cannot connect, connection lost, name lookup failed, no network,
  // roaming off, data not allowed.
  static constexpr std::array<int, 8> kOfflineCodes = {-1001, -1003, -1004, -1005,
                                                       -1006, -1009, -1018, -1020};
  return std::find(kOfflineCodes.begin(), kOfflineCodes.end(), code) != kOfflineCodes.end();
}

std::string APIClient::userAgent() { return "Orvex-Mac/" + platform::shortVersion(); }

std::string APIClient::pathIdentifier(std::string_view identifier) {
  // Only "-" and "_" are kept besides what percentEncoded keeps by itself.
  return platform::percentEncoded(identifier, "-_");
}

std::string APIClient::requestURL(const platform::URL& origin, std::string_view path) {
  // Split at the first "?", dropping empty parts: "api/me/?" has no query.
  std::string_view first = path;
  std::string_view query;
  if (auto mark = path.find('?'); mark != std::string_view::npos) {
    first = path.substr(0, mark);
    query = path.substr(mark + 1);
    // A path that starts with "?" has an empty first part, so the rest becomes the path: "?q=1" is
    // sent as path "q=1" with no query.
    if (first.empty()) std::swap(first, query);
  }

  std::string url;
  if (auto scheme = origin.scheme()) url.append(*scheme).append(":");
  if (auto authority = origin.authority()) url.append("//").append(*authority);
  url.append(origin.path());
  if (!first.empty()) {
    if (url.empty() || origin.path().empty() || origin.path().back() != '/') url.push_back('/');
    for (std::size_t i = 0; i < first.size(); ++i) {
      auto c = static_cast<unsigned char>(first[i]);
      // A "%XX" escape made by pathIdentifier stays as it is; escaping it again would send a
      // different identifier.
      bool escape =
          c == '%' && i + 2 < first.size() && isHexDigit(first[i + 1]) && isHexDigit(first[i + 2]);
      // A "%" not followed by two hex digits is itself escaped, to "%25".
      if (isPathCharacter(c) || escape) {
        url.push_back(static_cast<char>(c));
      } else {
        appendEscaped(url, c);
      }
    }
  }
  // The query is appended exactly as passed, with no escaping.
  if (!query.empty()) url.append("?").append(query);
  return url;
}

std::optional<std::string> APIClient::detail(std::span<const std::uint8_t> data) {
  auto json = platform::parseBoundedJSON(data);
  // Text that does not parse, or JSON that is not an object, has no detail.
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto it = json.find("detail");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

APIError APIClient::error(std::int64_t status, std::span<const std::uint8_t> data) {
  // The rules run in order and the first that holds wins: 401 beats every detail, and a 507 with
  // detail "storage_full" is storageFull, not workspaceFull.
  std::optional<std::string> reason = detail(data);
  if (status == 401) return APIError::disconnected();
  if (reason == "storage_full") return APIError::storageFull();
  if (status == 507) return APIError::workspaceFull();
  if (reason == "workspace_storage_full") return APIError::workspaceFull();
  if (status == 403 && reason == "account_suspended") return APIError::suspended();
  return APIError::server(status);
}

platform::Instant APIClient::decodeDate(const nlohmann::json& value) {
  if (!value.is_string()) throw DecodingError("expected date text");
  const std::string& text = value.get_ref<const std::string&>();
  using platform::SecondFraction;
  // With a fraction first, then without one; only then is a long fraction cut, so ".123456Z"
  // becomes ".123Z" and is tried again.
  if (auto date = platform::parseInternetDateTime(text, SecondFraction::required)) return *date;
  if (auto date = platform::parseInternetDateTime(text, SecondFraction::absent)) return *date;
  // Compiled once, on first use.
  static const std::regex longFraction(R"(\.(\d{3})\d+)");
  std::string cut = std::regex_replace(text, longFraction, ".$1");
  if (auto date = platform::parseInternetDateTime(cut, SecondFraction::required)) return *date;
  throw DecodingError("Not a date: " + text);
}

std::optional<nlohmann::json> APIClient::snakeCaseJSON(std::span<const std::uint8_t> data) {
  auto json = platform::parseBoundedJSON(data);
  if (json.is_discarded()) return std::nullopt;
  return convertFromSnakeCase(json);
}

// The function-try-block catches std::bad_alloc from anywhere in the body; APIError thrown inside
// passes through unchanged.
APIClient::Response APIClient::request(std::string_view method, std::string_view path,
                                       const std::optional<Bytes>& body, bool authorized,
                                       const std::optional<std::string>& token,
                                       const platform::HTTPHeaders& headers) const try {
  platform::HTTPRequest request;
  request.method = std::string(method);
  request.url = requestURL(origin_, path);
  // The order of these calls sets precedence: the caller's headers below can replace Accept,
  // User-Agent and Authorization, but Content-Type is set after them and always wins when there is
  // a body.
  setHeader(request.headers, "Accept", "application/json");
  setHeader(request.headers, "User-Agent", userAgent());
  if (authorized) {
    std::optional<std::string> deviceToken = token;
    if (!deviceToken) {
      try {
        // With no token store there is no token, so the check below throws disconnected.
        deviceToken = tokens_ ? tokens_->read() : std::nullopt;
      } catch (...) {
        throw APIError::disconnected();
      }
    }
    // A token that could end the header line would let stored data inject header fields; the
    // service could never have issued it, so it counts as no token.
    if (!deviceToken || !platform::isHeaderText(*deviceToken)) throw APIError::disconnected();
    setHeader(request.headers, "Authorization", "Device " + *deviceToken);
  }
  for (const auto& [name, value] : headers) setHeader(request.headers, name, value);
  if (body) {
    setHeader(request.headers, "Content-Type", "application/json");
    request.body = body;
  }

  platform::HTTPReply reply;
  try {
    reply = session_->send(request);
  } catch (const platform::TransportError& failure) {
    std::string line = std::string(method) + " " + std::string(path);
    // Only the listed network codes mean offline; any other transport failure becomes server(0).
    // The log line gives the method and the path, not the full URL.
    if (isOfflineCode(failure.code())) {
      log().error(line + " offline: " + std::to_string(failure.code()));
      throw APIError::offline();
    }
    log().error(line + " failed: " + failure.what());
    throw APIError::server(0);
  }
  // Failing statuses are logged but still returned; judging them is left to the caller.
  if (reply.status >= 400) {
    log().error(std::string(method) + " " + std::string(path) + " → " +
                std::to_string(reply.status) + " " + detail(reply.body).value_or(""));
  }
  return Response{reply.status, std::move(reply.body)};
} catch (const std::bad_alloc&) {
  // Running out of memory is a local failure of this request, like a transport failure.
  throw APIError::server(0);
}

void from_json(const nlohmann::json& json, APIClient::Reply& reply) {
  // Requires an object and reads "token" under its key as written, without snake_case renaming.
  json_field::requireObject(json, "token reply");
  reply.token = json_field::text(json, "token");
}

}  // namespace orvex
