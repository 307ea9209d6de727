/*
 * Holds one request's items and its first answer only, and builds and reads the
 * {"userInfo":{message key: value}} item that carries a message in an item list.
 */
#include "safari-extension/extension_context.hpp"

#include <string>
#include <utility>

namespace orvex {

ExtensionContext::ExtensionContext(nlohmann::json inputItems)
    : inputItems_(inputItems.is_array() ? std::move(inputItems) : nlohmann::json::array()) {}

void ExtensionContext::completeRequest(nlohmann::json items) {
  // The test is on the optional, not the JSON, so a first answer of null or an empty array still
  // blocks every later call.
  if (!returnedItems_) returnedItems_ = std::move(items);
}

nlohmann::json ExtensionContext::messageItem(nlohmann::json message) {
  nlohmann::json userInfo = nlohmann::json::object();
  userInfo[std::string(extensionMessageKey)] = std::move(message);
  nlohmann::json item = nlohmann::json::object();
  item["userInfo"] = std::move(userInfo);
  return item;
}

std::optional<nlohmann::json> ExtensionContext::firstMessage(const nlohmann::json& items) {
  // Only item 0 is searched; a message in any later item yields absent.
  if (!items.is_array() || items.empty() || !items[0].is_object()) return std::nullopt;
  auto userInfo = items[0].find("userInfo");
  if (userInfo == items[0].end() || !userInfo->is_object()) return std::nullopt;
  auto message = userInfo->find(std::string(extensionMessageKey));
  if (message == userInfo->end()) return std::nullopt;
  return *message;
}

}  // namespace orvex
