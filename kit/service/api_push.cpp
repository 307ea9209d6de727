// Push registration, consent, in-app cards and campaign events on APIClient.
#include <nlohmann/json.hpp>

#include "kit/service/api_client.hpp"
#include "platform/bounded_json.hpp"

namespace orvex {
namespace {

// A 200 reply decoded as PushState; every other outcome goes through the error mapping.
PushState pushState(const APIClient::Response& response) {
  // Only a 200 is decoded. Any other status, and a 200 whose body does not parse or does not fit
  // PushState, reaches the shared error mapping, which can still turn a 200's detail into a
  // specific kind.
  if (response.status == 200) {
    // A discarded value marks a body that failed to parse, and it skips decoding.
    auto json = platform::parseBoundedJSON(response.data);
    if (!json.is_discarded()) {
      // Decoding failures, including out-of-memory, are swallowed here, so the caller sees a
      // mapped APIError rather than another exception type.
      try {
        return json.get<PushState>();
      } catch (const DecodingError&) {
      } catch (const nlohmann::json::exception&) {
      } catch (const std::bad_alloc&) {
      }
    }
  }
  throw APIClient::error(response.status, response.data);
}

}  // namespace

// A store whose read throws counts as holding no token, so the push calls go out unauthorized
// instead of failing.
bool APIClient::hasToken() const {
  try {
    return tokens_ && tokens_->read().has_value();
  } catch (...) {
    return false;
  }
}

PushState APIClient::registerInstall(const InstallRegistration& registration,
                                     const platform::HTTPHeaders& headers) const {
  // hasToken() decides whether to authorize. The caller's headers pass through, but the tests show
  // Content-Type still ends up as application/json.
  return pushState(request("POST", "api/push/installs/", jsonBody(registration), hasToken(),
                           std::nullopt, headers));
}

PushState APIClient::setConsent(const std::string& install, std::optional<bool> news,
                                std::optional<bool> cards) const {
  // Starting from an empty object means a call with neither flag still posts {}. Each flag is sent
  // only when set.
  nlohmann::json body = nlohmann::json::object();
  if (news) body["news"] = *news;
  if (cards) body["cards"] = *cards;
  return pushState(request("POST", "api/push/installs/" + pathIdentifier(install) + "/consent/",
                           jsonBody(body), hasToken()));
}

PushState APIClient::setActivity(const std::string& install, ActivitySwitch activitySwitch,
                                 bool on) const {
  // Activity switches share the consent endpoint, as {"activity":{<raw switch name>:on}}.
  nlohmann::json body = {{"activity", {{std::string(rawValue(activitySwitch)), on}}}};
  return pushState(request("POST", "api/push/installs/" + pathIdentifier(install) + "/consent/",
                           jsonBody(body), hasToken()));
}

void APIClient::markViewed(const std::string& recording) const {
  // Every exception is dropped, so a failed request or a refused token never reaches the caller.
  try {
    request("POST", "api/recordings/" + pathIdentifier(recording) + "/view/", std::nullopt,
            hasToken());
  } catch (...) {
  }
}

std::vector<InAppCard> APIClient::cards(const std::string& install) const {
  Response response = request("GET", "api/push/cards/", std::nullopt, hasToken(), std::nullopt,
                              {{"X-Orvex-Install", install}});
  // Non-200 statuses use the error mapping, but a 200 is read leniently: a body that is not a JSON
  // array gives an empty list.
  if (response.status != 200) throw error(response.status, response.data);
  auto json = plainJSON(response.data);
  if (!json || !json->is_array()) return {};
  // One element that fails to decode empties the whole list rather than keeping the cards that did
  // decode.
  try {
    return json->get<std::vector<InAppCard>>();
  } catch (const DecodingError&) {
  } catch (const nlohmann::json::exception&) {
  } catch (const std::bad_alloc&) {
  }
  return {};
}

void APIClient::pushEvent(const std::string& install, std::int64_t campaign,
                          const std::string& event, std::optional<std::int64_t> button) const {
  nlohmann::json body = {{"install_id", install}, {"campaign", campaign}, {"event", event}};
  // "button" is added only when given, so 0 is sent while an absent button leaves no key.
  if (button) body["button"] = *button;
  try {
    request("POST", "api/push/events/", jsonBody(body), hasToken());
  } catch (...) {
  }
}

}  // namespace orvex
