#include "safari-extension/orvex_safari_extension.h"

#include <string>

#include "safari-extension/safari_web_extension_handler.hpp"

extern "C" void orvex_safari_begin_request(const char* items, size_t length,
                                           orvex_safari_completion complete, void* context) {
  nlohmann::json parsed = items == nullptr
                              ? nlohmann::json::array()
                              : nlohmann::json::parse(items, items + length, nullptr, false);
  orvex::ExtensionContext request(std::move(parsed));
  orvex::SafariWebExtensionHandler().beginRequest(request);
  const std::string reply = request.returnedItems().value_or(nlohmann::json::array()).dump();
  if (complete != nullptr) complete(context, reply.data(), reply.size());
}
