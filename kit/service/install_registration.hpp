#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace orvex {

// The installation as the service knows it for push notifications; only ever sent.
class InstallRegistration {
 public:
  // Every field as given; `platform` starts as "ios", on the desktop too.
  InstallRegistration(std::string installId, std::string pushToken, std::string apnsEnv,
                      std::string appVersion, std::string locale, std::string region,
                      std::string timeZone);

  const std::string& installId() const { return installId_; }
  const std::string& pushToken() const { return pushToken_; }
  const std::string& apnsEnv() const { return apnsEnv_; }
  const std::string& appVersion() const { return appVersion_; }
  const std::string& locale() const { return locale_; }
  const std::string& region() const { return region_; }
  const std::string& timeZone() const { return timeZone_; }

  // The one field that may change after construction.
  std::string platform = "ios";

 private:
  std::string installId_;
  std::string pushToken_;
  std::string apnsEnv_;
  std::string appVersion_;
  std::string locale_;
  std::string region_;
  std::string timeZone_;
};

// All eight members as JSON strings, empty ones included: install_id, platform, push_token,
// apns_env, app_version, locale, region, time_zone.
void to_json(nlohmann::json& json, const InstallRegistration& registration);

}  // namespace orvex
