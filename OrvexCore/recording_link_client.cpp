/*
 * Talks to the service behind a recording link. JSON calls fetch the link's information, submit a
 * report and finish it, and PATCH requests upload a file in chunks to a target the service names.
 * Each JSON call goes through the private template json: it builds the URL from origin_ and
 * token_, merges headers with setHeader, turns a reply outside 200-299 into failure()'s Failure,
 * and decodes the body after convertFromSnakeCase. upload follows the offsets the service reports
 * until they reach the file's size, and the decoders at the end read the renamed replies into the
 * client's records.
 */
#include "OrvexCore/recording_link_client.hpp"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <regex>
#include <system_error>

#include "OrvexCore/json_decoding.hpp"
#include "OrvexCore/upload_offset.hpp"
#include "platform/bounded_json.hpp"
#include "platform/bytes.hpp"
#include "platform/files.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/unique_fd.hpp"

namespace orvex {
namespace {

// The TransportError code upload throws for a target that isUploadTarget rejects; the tests check
// for this exact value.
constexpr int kUnsupportedURL = -1002;

// Sets a header field, replacing every earlier field of the same name (names compare without
// case).
void setHeader(platform::HTTPHeaders& headers, const std::string& name, const std::string& value) {
  // Erasing first and appending last moves the field to the end, so the later call for a name
  // wins. json relies on this to let caller headers replace X-Orvex-App while its own Accept
  // replaces any caller one.
  std::erase_if(headers, [&](const auto& field) {
    return ::strcasecmp(field.first.c_str(), name.c_str()) == 0;
  });
  headers.emplace_back(name, value);
}

// An upload target comes from a reply of the service and receives the file: only an absolute
// http or https URL naming a host is used.
bool isUploadTarget(const platform::URL& url) {
  auto scheme = url.scheme();
  auto host = url.host();
  if (!scheme || !host || host->empty()) return false;
  // Schemes compare without case, so "HTTPS" passes; the size check stops a longer scheme matching
  // "http" on its first four letters.
  auto is = [&](std::string_view name) {
    return scheme->size() == name.size() &&
           ::strncasecmp(scheme->data(), name.data(), name.size()) == 0;
  };
  return is("http") || is("https");
}

// A path component with each "%XX" (two hexadecimal digits) replaced by its byte; any other "%"
// stays as written.
std::string percentDecoded(std::string_view component) {
  // A digit's value is its index in the table after upper-casing, so "%4a" becomes the byte
  // 4*16+10; a non-digit gives npos.
  auto hex = [](char h) {
    return std::string_view("0123456789ABCDEF")
        .find(static_cast<char>(std::toupper(static_cast<unsigned char>(h))));
  };
  std::string decoded;
  for (std::size_t i = 0; i < component.size(); ++i) {
    char c = component[i];
    // An escape needs two hex digits after the "%", so "%4" at the end of a component, or "%zz",
    // is copied through unchanged.
    if (c == '%' && i + 2 < component.size() && hex(component[i + 1]) != std::string_view::npos &&
        hex(component[i + 2]) != std::string_view::npos) {
      c = static_cast<char>(hex(component[i + 1]) * 16 + hex(component[i + 2]));
      i += 2;
    }
    decoded.push_back(c);
  }
  return decoded;
}

// Reads errno at the moment it is called, so it must follow the failing system call before
// anything else can change errno.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(errno, std::generic_category()));
}

}  // namespace

const RecordingLinkClient::Failure RecordingLinkClient::Failure::workspaceFull(
    "This workspace is out of storage and can\u2019t take new reports. Let the people who shared "
    "this link know.",
    std::string(workspaceFullCode));

RecordingLinkClient::RecordingLinkClient(platform::URL origin, std::string token, std::string app,
                                         std::shared_ptr<platform::URLSession> session,
                                         std::string serviceHost)
    : session(std::move(session)),
      origin_(std::move(origin)),
      token_(std::move(token)),
      app_(std::move(app)),
      serviceHost_(std::move(serviceHost)) {}

std::optional<std::string> RecordingLinkClient::token(const platform::URL& url) {
  // Path components are read percent-decoded, as the link's reader sees them, and compared so.
  std::vector<std::string> components;
  std::string_view path = url.path();
  std::size_t start = 0;
  // Splitting runs before decoding, so an encoded "/" stays inside one component. Empty pieces are
  // skipped, which lets a trailing or doubled "/" through, and end + 1 passes path.size() to end
  // the loop.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) components.push_back(percentDecoded(path.substr(start, end - start)));
    start = end + 1;
  }
  if (components.size() != 2 || components[0] != "record") return std::nullopt;
  static const std::regex pattern{std::string(tokenPattern)};
  if (!std::regex_match(components[1], pattern)) return std::nullopt;
  return components[1];
}

RecordingLinkClient::Failure RecordingLinkClient::failure(std::int64_t status,
                                                          std::string_view body) const {
  auto json = platform::parseBoundedJSON(body);
  std::optional<std::string> detail, code;
  // detail and code are taken only when the body is a JSON object and each of them is a string;
  // any other type counts as absent.
  if (!json.is_discarded() && json.is_object()) {
    if (auto it = json.find("detail"); it != json.end() && it->is_string()) detail = *it;
    if (auto it = json.find("code"); it != json.end() && it->is_string()) code = *it;
  }
  // The order decides the result: a 507 is the full workspace whatever its body says. Next, a
  // missing detail gives a generic message that keeps any code, and both storage details then
  // replace the service's code; for example, 503 with storage_full and code "x" yields code
  // "storage_full".
  if (status == 507) return Failure::workspaceFull;
  if (!detail) return Failure("Orvex answered " + std::to_string(status) + ".", code);
  if (*detail == Failure::workspaceFullCode) return Failure::workspaceFull;
  if (*detail == "storage_full") {
    return Failure(serviceHost_ + " is out of space right now. Try again later.", "storage_full");
  }
  return Failure(*detail, code);
}

template <class T>
T RecordingLinkClient::json(std::string_view operation,
                            const std::optional<nlohmann::json>& body) const {
  platform::HTTPRequest request;
  request.url = origin_.text();
  if (request.url.empty() || request.url.back() != '/') request.url.push_back('/');
  request.url +=
      "api/record/" + platform::percentEncoded(token_, "-_") + "/" + std::string(operation);
  request.idleTimeout = requestTimeout;
  setHeader(request.headers, "X-Orvex-App", app_);
  // Caller headers go after X-Orvex-App and before Accept, so a caller may replace the app name
  // but never the Accept field.
  for (const auto& [name, value] : headers) setHeader(request.headers, name, value);
  setHeader(request.headers, "Accept", "application/json");
  if (body) {
    request.method = "POST";
    setHeader(request.headers, "Content-Type", "application/json");
    // dump runs before send, so a body the JSON library refuses to serialise throws with nothing
    // sent; without a body the request keeps its default method and carries no Content-Type.
    request.body = toBytes(body->dump());
  }
  platform::HTTPReply reply = session->send(request);
  if (reply.status < 200 || reply.status > 299) throw failure(reply.status, asText(reply.body));
  auto parsed = platform::parseBoundedJSON(reply.body);
  if (parsed.is_discarded()) throw DecodingError("the reply is not JSON");
  // Keys are renamed before decoding, so the decoders read "maxDurationMs" where the service sent
  // "max_duration_ms".
  return convertFromSnakeCase(parsed).get<T>();
}

namespace {
// The reply to finishing: nothing is read from it, but it must be JSON.
struct Done {};
// Ignores the value; a finish reply must still parse as JSON, because json checks that before
// calling this.
void from_json(const nlohmann::json&, Done&) {}
}  // namespace

RecordingLinkClient::Info RecordingLinkClient::info() const { return json<Info>("", std::nullopt); }

RecordingLinkClient::Started RecordingLinkClient::submit(const nlohmann::json& object) const {
  return json<Started>("submit/", object);
}

void RecordingLinkClient::finish(const std::string& finish) const {
  json<Done>("finish/", nlohmann::json{{"finish", finish}});
}

void RecordingLinkClient::upload(const std::filesystem::path& file, const Upload& target,
                                 const std::function<void(std::int64_t)>& progress) const {
  if (!isUploadTarget(target.url)) {
    throw platform::TransportError(kUnsupportedURL,
                                   "the upload URL is not an absolute http or https URL");
  }
  platform::UniqueFd fd = platform::openInputFile(file, platform::FinalLink::refuse);
  if (!fd) throwFileError("cannot open the file to upload as a regular file", file);
  // The size is taken once from the end position; pread names its own offset, so the file position
  // left here is never used.
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) throwFileError("cannot seek in the file to upload", file);
  const std::int64_t size = end;
  if (size == 0) return;

  auto stopped = [] { return Failure(std::string(uploadStopped)); };
  if (target.chunkBytes < 1) throw stopped();
  std::int64_t offset = 0;
  int setbacks = 0;
  Bytes chunk;
  while (true) {
    // offset is below size on every pass: the first pass starts at 0 of a non-empty file, and a
    // later pass only follows a next that is below size.
    chunk.resize(static_cast<std::size_t>(std::min(target.chunkBytes, size - offset)));
    std::size_t got = 0;
    // Repeats short reads until the chunk is full, retries on EINTR, and stops early when the file
    // ends.
    while (got < chunk.size()) {
      ssize_t n = ::pread(fd.get(), chunk.data() + got, chunk.size() - got,
                          static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throwFileError("cannot read the file to upload", file);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    chunk.resize(got);
    // The file became shorter after its size was taken: nothing is left to send.
    if (got == 0) throw stopped();

    platform::HTTPRequest request;
    request.method = "PATCH";
    request.url = target.url.text();
    request.idleTimeout = requestTimeout;
    request.maxReplyBytes = platform::HTTPRequest::chunkReplyLimit;
    request.headers = {{"Upload-Offset", std::to_string(offset)},
                       {"Content-Type", "application/offset+octet-stream"}};
    request.body = std::move(chunk);
    platform::HTTPReply reply = session->send(request);
    // Moves the body back out of the request so the next pass resizes the same buffer.
    chunk = std::move(*request.body);

    // The offset the reply names; -1 when it names none that is usable (a negative one is not).
    const std::int64_t named = uploadOffsetField(reply.headers).value_or(-1);
    std::int64_t next = 0;
    if (reply.status >= 200 && reply.status <= 299) {
      // With no usable named offset, a 2xx moves past the bytes read: at offset 8 of a 10-byte
      // file with got 2, next is 10 and the upload ends.
      next = named >= 0 ? named : offset + static_cast<std::int64_t>(got);
    } else if (reply.status == 409 && named >= 0) {
      // The service holds a different amount than sent: go on from what it holds.
      next = named;
    } else if (reply.status == 507 || reply.status == 429) {
      throw failure(reply.status, asText(reply.body));
    } else {
      // A 409 that names no offset did not take the bytes; moving on would report an upload
      // that the service does not hold.
      throw stopped();
    }
    // No service can hold more than the file: such an offset is no place in it to go on from,
    // and taking it for the end would report an upload that never arrived.
    if (next > size) throw stopped();
    // A reply that leaves the offset in place would loop forever. Setbacks are counted over the
    // whole upload, not only in a row, so with maxSetbacks 16 the 17th backward move stops it.
    if (next == offset) throw stopped();
    if (next < offset && ++setbacks > maxSetbacks) throw stopped();
    // Reported before the end check, and next is never above size here, so the final call carries
    // the file's size exactly.
    if (progress) progress(next);
    if (next >= size) return;
    offset = next;
  }
}

void from_json(const nlohmann::json& json, RecordingLinkClient::Info& info) {
  // Keys here are the renamed ones; a present redaction is decoded with get<RedactionRules>(),
  // while a null one counts as absent.
  json_field::requireObject(json, "recording link");
  info.title = json_field::text(json, "title");
  info.message = json_field::optionalText(json, "message");
  info.workspace = json_field::text(json, "workspace");
  info.maxDurationMs = json_field::integer(json, "maxDurationMs");
  info.maxBytes = json_field::integer(json, "maxBytes");
  info.siteVerified = json_field::optionalBoolean(json, "siteVerified");
  const nlohmann::json* redaction = json_field::find(json, "redaction");
  info.redaction = redaction ? std::optional(redaction->get<RedactionRules>()) : std::nullopt;
}

}  // namespace orvex

namespace nlohmann {

orvex::RecordingLinkClient::Upload adl_serializer<orvex::RecordingLinkClient::Upload>::from_json(
    const json& value) {
  using namespace orvex;
  json_field::requireObject(value, "upload target");
  platform::URL url = json_field::url(value, "url");
  return RecordingLinkClient::Upload{std::move(url), json_field::integer(value, "chunkBytes")};
}

orvex::RecordingLinkClient::Started adl_serializer<orvex::RecordingLinkClient::Started>::from_json(
    const json& value) {
  using namespace orvex;
  json_field::requireObject(value, "submission");
  std::string id = json_field::text(value, "id");
  // Looked up with find, so a null upload fails as missing, just like an absent one.
  const json* upload = json_field::find(value, "upload");
  if (!upload) throw DecodingError("missing value at key \"upload\"");
  auto target = upload->get<RecordingLinkClient::Upload>();
  std::optional<std::map<std::string, RecordingLinkClient::Upload>> targets;
  if (const json* uploads = json_field::find(value, "uploads")) {
    if (!uploads->is_object()) throw DecodingError("expected an object at key \"uploads\"");
    targets.emplace();
    // Roles are object keys, and convertFromSnakeCase has already renamed keys at every depth, so
    // a role sent as "screen_audio" arrives as "screenAudio".
    for (const auto& [role, each] : uploads->items()) {
      targets->emplace(role, each.get<RecordingLinkClient::Upload>());
    }
  }
  return RecordingLinkClient::Started{std::move(id), std::move(target), std::move(targets),
                                      json_field::text(value, "finish")};
}

}  // namespace nlohmann
