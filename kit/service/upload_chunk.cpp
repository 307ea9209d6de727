// The resumable-upload request: one HEAD or PATCH to an upload slot, reported without judging.
#include "OrvexCore/upload_offset.hpp"
#include "kit/drafts/upload_slot.hpp"
#include "kit/service/api_client.hpp"

namespace orvex {

// Static, so tests and the fuzzer reach the header parser through APIClient; as the tests show, it
// takes an optional sign and ASCII digits within the 64-bit range, and gives nullopt for anything
// else.
std::optional<std::int64_t> APIClient::uploadOffset(std::string_view text) {
  return parseUploadOffset(text);
}

APIClient::ChunkReply APIClient::uploadChunk(std::string_view method, const std::string& url,
                                             std::optional<std::int64_t> offset,
                                             std::optional<Bytes> body) const {
  // Every log line starts with the method, e.g. "PATCH upload chunk failed: ".
  const std::string failed = std::string(method) + " upload chunk failed: ";
  // A relative or non-http URL is refused before anything is sent, and the default ChunkReply
  // (status 0) is returned.
  if (!isUploadURL(url)) {
    log().error(failed + "the upload URL is not an absolute http or https URL");
    return {};
  }
  platform::HTTPRequest request;
  request.method = std::string(method);
  request.url = url;
  request.maxReplyBytes = platform::HTTPRequest::chunkReplyLimit;
  // No Authorization header is added, so the stored token never travels to the upload URL.
  request.headers.emplace_back("User-Agent", userAgent());
  // HEAD passes nullopt for both, so it sends neither an offset nor a body.
  if (offset) request.headers.emplace_back("Upload-Offset", std::to_string(*offset));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/offset+octet-stream");
    request.body = std::move(body);
  }
  platform::HTTPReply reply;
  try {
    reply = session_->send(request);
  } catch (const platform::TransportError& failure) {
    // The transport's description may quote the URL, which grants the upload by itself.
    std::string description = failure.what();
    // The empty check stops an endless loop, since finding an empty string matches at every
    // position.
    for (auto at = description.find(url); !url.empty() && at != std::string::npos;
         at = description.find(url, at)) {
      description.replace(at, url.size(), "<upload URL>");
    }
    log().error(failed + description);
    return {};
  }
  // Any status is returned as it is, whether 409 or 307; nothing is retried or followed.
  ChunkReply result;
  result.status = reply.status;
  result.offset = uploadOffsetField(reply.headers);
  result.detail = detail(reply.body);
  return result;
}

}  // namespace orvex
