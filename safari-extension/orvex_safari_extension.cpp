#include "safari-extension/orvex_safari_extension.h"

#include <string>

#include "platform/bounded_json.hpp"
#include "safari-extension/safari_web_extension_handler.hpp"

namespace {

// The reply of a request that failed, for when not even the handler's own answer can be made.
constexpr std::string_view kFailedReply = R"([{"userInfo":{"message":{"ok":false}}}])";

}  // namespace

extern "C" void orvex_safari_begin_request(const char* items, size_t length,
                                           orvex_safari_completion complete, void* context) {
  // No exception may leave through this C function: the extension host would end.
  std::string reply;
  try {
    nlohmann::json parsed =
        items == nullptr ? nlohmann::json::array()
                         : orvex::platform::parseBoundedJSON(std::string_view(items, length));
    orvex::ExtensionContext request(std::move(parsed));
    orvex::SafariWebExtensionHandler().beginRequest(request);
    reply = request.returnedItems().value_or(nlohmann::json::array()).dump();
  } catch (...) {
    reply.clear();
  }
  if (complete == nullptr) return;
  try {
    const std::string_view answer = reply.empty() ? kFailedReply : std::string_view(reply);
    complete(context, answer.data(), answer.size());
  } catch (...) {
    // A completion that throws has had its answer; nothing more can be done for it.
  }
}
