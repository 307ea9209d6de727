#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace orvex {

// The user-information key under which a web-extension message travels, in a request's first
// input item and in the reply item alike.
inline constexpr std::string_view extensionMessageKey = "message";

// One request of the browser's extension host to the native handler: the items it brings and,
// once the handler has answered, the items it returned. Items are JSON values; an item that is a
// JSON object is an extension item, and its member "userInfo", when that is an object, is the
// item's user-information map. Anything else in the list stands for an item of another kind.
class ExtensionContext {
 public:
  // `inputItems` should be an array; any other value counts as no items.
  explicit ExtensionContext(nlohmann::json inputItems);

  // The request's items, always an array (possibly empty).
  const nlohmann::json& inputItems() const { return inputItems_; }

  // Answers the request with `items` (an array of extension items). The first call wins; later
  // calls are ignored, as a request is completed only once.
  void completeRequest(nlohmann::json items);

  // The items the request was completed with; absent until completeRequest() is called.
  const std::optional<nlohmann::json>& returnedItems() const { return returnedItems_; }

  // An extension item whose user information holds `message` under extensionMessageKey.
  static nlohmann::json messageItem(nlohmann::json message);

  // The value under extensionMessageKey in the user information of the first item of `items`,
  // when there is such an item and it holds one; absent otherwise.
  static std::optional<nlohmann::json> firstMessage(const nlohmann::json& items);

 private:
  nlohmann::json inputItems_;
  std::optional<nlohmann::json> returnedItems_;
};

}  // namespace orvex
