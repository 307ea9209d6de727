#include "testing/secret_items.hpp"

#include <libsecret/secret.h>

namespace orvex::testing {

std::int64_t countSecretItems(const std::string& service, const std::string& account) {
  // Any schema: an item stored twice under another schema name must be counted too.
  static const SecretSchema schema = {"dev.orvex.GenericPassword",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  GError* error = nullptr;
  GList* found = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             service.c_str(), "account", account.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return -1;
  }
  const auto count = static_cast<std::int64_t>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return count;
}

}  // namespace orvex::testing
