#include "platform/url_session.hpp"

#include <curl/curl.h>
#include <strings.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string>

namespace orvex::platform {
namespace {

// URL-loading error codes, as callers classify them.
constexpr int kUnknown = -1;
constexpr int kTimedOut = -1001;
constexpr int kUnsupportedURL = -1002;
constexpr int kCannotFindHost = -1003;
constexpr int kCannotConnectToHost = -1004;
constexpr int kNetworkConnectionLost = -1005;
constexpr int kNotConnectedToInternet = -1009;
constexpr int kBadServerResponse = -1011;
constexpr int kSecureConnectionFailed = -1200;
constexpr int kDataLengthExceedsMaximum = -1103;

int classify(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return osErrno == ENETUNREACH || osErrno == ENETDOWN ? kNotConnectedToInternet
                                                           : kCannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kNetworkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return kBadServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return kSecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return kUnsupportedURL;
    default:
      return kUnknown;
  }
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// What the callbacks keep of a reply, within the request's limits. Callbacks must not throw
// through libcurl, so a refusal is noted here and the transfer is stopped by returning 0.
struct Collector {
  enum class Refusal { none, tooLong, outOfMemory };
  HTTPReply& reply;
  std::size_t maxBodyBytes;
  std::size_t headerBytes = 0;
  Refusal refusal = Refusal::none;
};

size_t collectBody(char* data, size_t size, size_t count, void* target) {
  auto* collector = static_cast<Collector*>(target);
  Bytes& body = collector->reply.body;
  const std::size_t length = size * count;
  if (length > collector->maxBodyBytes - body.size()) {
    collector->refusal = Collector::Refusal::tooLong;
    return 0;
  }
  try {
    body.insert(body.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    collector->refusal = Collector::Refusal::outOfMemory;
    return 0;
  }
  return length;
}

// Keeps the header fields of the last reply only: an interim 100 reply or the reply of a
// proxy's CONNECT starts the list afresh. Every line counts towards the limit, so a stream of
// interim replies cannot run on either.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto* collector = static_cast<Collector*>(target);
  HTTPHeaders& headers = collector->reply.headers;
  const std::size_t length = size * count;
  collector->headerBytes += length;
  if (collector->headerBytes > URLSession::maxReplyHeaderBytes) {
    collector->refusal = Collector::Refusal::tooLong;
    return 0;
  }
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.starts_with("HTTP/")) {
      headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  } catch (const std::bad_alloc&) {
    collector->refusal = Collector::Refusal::outOfMemory;
    return 0;
  }
  return length;
}

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Idle easy handles: reusing one keeps its connections and name lookups for the next request.
struct URLSession::Pool {
  std::mutex mutex;
  std::vector<Easy> idle;  // guarded by mutex

  Easy take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        Easy easy = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(easy.get());
        return easy;
      }
    }
    return Easy(curl_easy_init());
  }

  void give(Easy easy) {
    std::lock_guard lock(mutex);
    idle.push_back(std::move(easy));
  }
};

URLSession::URLSession() : URLSession(Configuration{}) {}

URLSession::URLSession(Configuration configuration)
    : configuration_(configuration), pool_(std::make_unique<Pool>()) {
  initializeCurlOnce();
}

URLSession::~URLSession() = default;

HTTPReply URLSession::send(const HTTPRequest& request) const {
  try {
    return perform(request);
  } catch (const std::bad_alloc&) {
    throw TransportError(kUnknown, "out of memory");
  }
}

HTTPReply URLSession::perform(const HTTPRequest& request) const {
  // curl reads "Name:" as "remove this header" and "Name;" as "send it empty", so each field is
  // written in the form that sends exactly what the caller asked for.
  List headers;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw TransportError(kUnknown, "out of memory");
    headers.release();
    headers.reset(grown);
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || !isHeaderText(name) ||
        !isHeaderText(value)) {
      throw TransportError(kUnknown, "refused a header field holding a line break or NUL");
    }
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // curl would otherwise add fields of its own that the caller never asked for.
  append("Expect:");
  bool hasContentType = false;
  for (const auto& field : request.headers) {
    hasContentType = hasContentType || strcasecmp(field.first.c_str(), "Content-Type") == 0;
  }
  // A body-less POST, PUT or PATCH still states its empty body, as browsers do; some servers
  // would otherwise wait for a body until the connection closes.
  static const Bytes kEmpty;
  const Bytes* body = request.body ? &*request.body : nullptr;
  if (!body && (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")) {
    body = &kEmpty;
  }
  if (body && !hasContentType) append("Content-Type:");

  Easy easy = pool_->take();
  if (!easy) throw TransportError(kUnknown, "could not make a request handle");
  CURL* handle = easy.get();
  HTTPReply reply;
  char errorText[CURL_ERROR_SIZE] = {0};
  long idleSeconds =
      static_cast<long>(request.idleTimeout.value_or(configuration_.idleTimeout).count());
  Collector collector{reply, request.maxReplyBytes};

  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  // An idle limit, never a total one: a large transfer on a slow link that keeps moving must not
  // fail. The connection attempt and every stretch without a byte in either direction are
  // bounded instead.
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, idleSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, idleSeconds);
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  // libcurl sends a request again, silently, when a reused connection turns out to have died;
  // for a request that changes something on the service that could do it twice (two recordings
  // created), so such requests always go out on a connection of their own.
  if (request.method != "GET" && request.method != "HEAD") {
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
  }
  if (body) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS,
                     body->empty() ? "" : reinterpret_cast<const char*>(body->data()));
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &collector);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &collector);

  CURLcode code = curl_easy_perform(handle);
  if (collector.refusal == Collector::Refusal::tooLong) {
    throw TransportError(kDataLengthExceedsMaximum,
                         "the reply is longer than this request takes (" +
                             std::to_string(request.maxReplyBytes) + " bytes of body, " +
                             std::to_string(maxReplyHeaderBytes) + " bytes of header fields)");
  }
  if (collector.refusal == Collector::Refusal::outOfMemory) {
    throw TransportError(kUnknown, "out of memory while receiving the reply");
  }
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
    std::string description = errorText[0] ? errorText : curl_easy_strerror(code);
    // The handle's connection may be in any state; it is not reused.
    throw TransportError(classify(code, osErrno), description);
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  reply.status = status;
  // Detach everything that pointed into this call before the handle waits in the pool.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  pool_->give(std::move(easy));
  return reply;
}

bool isHeaderText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace orvex::platform
