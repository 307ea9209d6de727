/*
 * Holds the installation record sent to the service for push notifications and serialises it. The
 * constructor moves the seven strings into place unchanged. `platform` is the only public member
 * that can be written, so callers may change it after construction. to_json reads every member
 * through its accessor.
 */
#include "kit/service/install_registration.hpp"

#include <nlohmann/json.hpp>

namespace orvex {

InstallRegistration::InstallRegistration(std::string installId, std::string pushToken,
                                         std::string apnsEnv, std::string appVersion,
                                         std::string locale, std::string region,
                                         std::string timeZone)
    : installId_(std::move(installId)),
      pushToken_(std::move(pushToken)),
      apnsEnv_(std::move(apnsEnv)),
      appVersion_(std::move(appVersion)),
      locale_(std::move(locale)),
      region_(std::move(region)),
      timeZone_(std::move(timeZone)) {}

// Replaces whatever `json` held with a new object of eight string members. Empty strings are
// written as they are, not left out.
void to_json(nlohmann::json& json, const InstallRegistration& registration) {
  json = nlohmann::json{
      {"install_id", registration.installId()},   {"platform", registration.platform},
      {"push_token", registration.pushToken()},   {"apns_env", registration.apnsEnv()},
      {"app_version", registration.appVersion()}, {"locale", registration.locale()},
      {"region", registration.region()},          {"time_zone", registration.timeZone()},
  };
}

}  // namespace orvex
