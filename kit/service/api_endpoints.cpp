// The service's endpoints on APIClient: account, listings, sign-out, reports and the recording
// bookkeeping that the uploader relies on.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "kit/service/api_client.hpp"
#include "platform/bounded_json.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/text_trim.hpp"

namespace orvex {
namespace {

// dump throws nlohmann exceptions on strings that are not valid UTF-8, so every caller wraps this
// in a try.
Bytes jsonBytes(const nlohmann::json& json) {
  std::string text = json.dump();
  return Bytes(text.begin(), text.end());
}

}  // namespace

// Any reply that parseBoundedJSON discards, whether malformed or over its bounds, becomes
// std::nullopt instead of an exception.
std::optional<nlohmann::json> APIClient::plainJSON(std::span<const std::uint8_t> data) {
  auto json = platform::parseBoundedJSON(data);
  if (json.is_discarded()) return std::nullopt;
  return json;
}

// If conversion or dumping fails, the request goes out with no body instead of throwing.
std::optional<Bytes> APIClient::jsonBody(const nlohmann::json& json) {
  try {
    return jsonBytes(json);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// Trims surrounding whitespace, then percent-encodes with the listed punctuation passed as
// allowed, so a query of only spaces becomes empty.
std::string APIClient::searchQueryValue(std::string_view text) {
  return platform::percentEncoded(platform::trimmingWhitespace(text), "!$'()*,-./:;_~@");
}

// The request is unauthorized. If dumping fails, the body is left empty and the service decides.
// Status 400 means invalidCode and any other non-201 is server(status). An unreadable 201 reply is
// server(201). The token is stored before it is returned, and a store that fails to write gives
// server(0).
std::string APIClient::exchange(const std::string& code, const std::string& verifier) const {
  std::optional<Bytes> body;
  try {
    body = jsonBytes(nlohmann::json{{"code", code}, {"verifier", verifier}});
  } catch (const nlohmann::json::exception&) {
  }
  Response response = request("POST", "api/devices/exchange/", body, false);
  if (response.status == 400) throw APIError::invalidCode();
  if (response.status != 201) throw APIError::server(response.status);
  Reply reply;
  try {
    auto json = plainJSON(response.data);
    if (!json) throw APIError::server(201);
    reply = json->get<Reply>();
  } catch (const DecodingError&) {
    throw APIError::server(201);
  } catch (const nlohmann::json::exception&) {
    throw APIError::server(201);
  }
  try {
    tokens_->write(reply.token);
  } catch (...) {
    throw APIError::server(0);
  }
  return reply.token;
}

Me APIClient::me() const { return decoded<Me>(request("GET", "api/me/"), false); }

std::vector<WorkspaceInfo> APIClient::workspaces() const {
  return get<std::vector<WorkspaceInfo>>("api/workspaces/");
}

std::vector<FolderInfo> APIClient::folders(const std::string& workspace) const {
  return get<std::vector<FolderInfo>>("api/workspaces/" + pathIdentifier(workspace) + "/folders/");
}

RecordingPage APIClient::recordings(const std::string& workspace, const std::string& query,
                                    std::int64_t page) const {
  std::string path =
      "api/recordings/?workspace=" + pathIdentifier(workspace) + "&page=" + std::to_string(page);
  // q is appended only when the encoded query is non-empty.
  if (std::string q = searchQueryValue(query); !q.empty()) path += "&q=" + q;
  return get<RecordingPage>(path);
}

std::vector<RecordingLink> APIClient::recordingLinks() const {
  return get<std::vector<RecordingLink>>("api/recording-links/");
}

ReportDestinations APIClient::report(const std::string& identifier) const {
  return get<ReportDestinations>("api/recordings/" + pathIdentifier(identifier) + "/");
}

// If the store cannot be read or holds no token, sign-out returns without contacting the service.
// The token read here is passed explicitly because the store entry is removed before the request
// is sent.
void APIClient::signOut() const {
  std::optional<std::string> token;
  try {
    token = tokens_ ? tokens_->read() : std::nullopt;
  } catch (...) {
    return;
  }
  if (!token) return;
  try {
    tokens_->remove();
  } catch (...) {
  }
  // The local token is gone first, so the account is signed out here whatever the service says.
  try {
    request("DELETE", "api/devices/current/", std::nullopt, true, token);
  } catch (...) {
  }
}

// A non-201 status goes through error(). Any decode failure of a 201 becomes server(201).
CreatedRecording APIClient::createRecording(const NewRecording& recording) const {
  Response response = request("POST", "api/recordings/", jsonBody(recording));
  if (response.status != 201) throw error(response.status, response.data);
  auto json = snakeCaseJSON(response.data);
  if (!json) throw APIError::server(201);
  try {
    return CreatedRecording::decode(*json);
  } catch (const DecodingError&) {
  } catch (const nlohmann::json::exception&) {
  }
  throw APIError::server(201);
}

SendOutcome APIClient::send(const std::string& report, const std::string& to) const {
  // to is put into the path unescaped, so only names listed in sendDestinations are sent. Any
  // other name returns a default outcome without a request.
  if (std::find(sendDestinations.begin(), sendDestinations.end(), to) == sendDestinations.end()) {
    return SendOutcome{};
  }
  Response response;
  try {
    response = request("POST", "api/recordings/" + pathIdentifier(report) + "/" + to + "/");
  } catch (const APIError& failure) {
    SendOutcome outcome;
    if (failure.kind() == APIError::Kind::disconnected) {
      outcome.message = "Connect your account again.";
    }
    return outcome;
  }
  // A reply that is not JSON or not an object is read as an empty object. A 200 is ok, with url
  // parsed only when it is a string. Otherwise a string detail becomes the message.
  nlohmann::json body = plainJSON(response.data).value_or(nlohmann::json::object());
  if (!body.is_object()) body = nlohmann::json::object();
  SendOutcome outcome;
  if (response.status == 200) {
    outcome.ok = true;
    if (auto it = body.find("url"); it != body.end() && it->is_string()) {
      outcome.url = platform::URL::parse(it->get<std::string>());
    }
  } else if (auto it = body.find("detail"); it != body.end() && it->is_string()) {
    outcome.message = it->get<std::string>();
  }
  return outcome;
}

void APIClient::complete(const std::string& recordingId,
                         const std::optional<CompleteDetails>& details) const {
  std::optional<Bytes> body;
  if (details) body = jsonBody(*details);
  Response response =
      request("POST", "api/recordings/" + pathIdentifier(recordingId) + "/complete/", body);
  if (response.status == 200) return;
  // A 409 with detail not_uploading counts as done, so completing an upload twice does not throw.
  if (response.status == 409 && detail(response.data) == "not_uploading") return;
  throw error(response.status, response.data);
}

// Every failure is ignored, including offline, so the caller never learns whether the delete
// happened.
void APIClient::deleteRecording(const std::string& identifier) const {
  try {
    request("DELETE", "api/recordings/" + pathIdentifier(identifier) + "/");
  } catch (...) {
  }
}

}  // namespace orvex
