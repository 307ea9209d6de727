/*
 * Implements Keychain over libsecret's blocking password calls. Each operation builds an attribute
 * table from the query, makes one call matched against a fixed schema, holds the returned error
 * and value in owning pointers, and maps GLib errors onto the header's status codes. The process
 * shares one lazily created instance.
 */
#include "platform/keychain.hpp"

#include <libsecret/secret.h>

namespace orvex::platform {
namespace {

// The schema stands for the item class (generic password); its name is matched too, so the store
// never touches items that other programs keep under the same attribute names.
const SecretSchema* genericPasswordSchema() {
  // The attribute array ends with a null-named entry, which libsecret reads as its end; the
  // trailing reserved fields are zero.
  static const SecretSchema schema = {"dev.orvex.GenericPassword",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"access-group", SECRET_SCHEMA_ATTRIBUTE_STRING},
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
  return &schema;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};

// The attribute table keeps pointers into `query`, which outlives every call below.
Attributes attributesOf(const KeychainQuery& query) {
  // The table is built without key or value destroy functions, so unref frees only the table and
  // never the literal keys or the query's strings. When accessGroup is absent, the attribute is
  // left out entirely: lookups and deletes then match items with any access group, and add stores
  // an item without one.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"),
                      const_cast<char*>(query.service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"),
                      const_cast<char*>(query.account.c_str()));
  if (query.accessGroup) {
    g_hash_table_insert(table, const_cast<char*>("access-group"),
                        const_cast<char*>(query.accessGroup->c_str()));
  }
  return Attributes(table);
}

// Transport failures (G_IO_ERROR, G_DBUS_ERROR) and a missing collection both count as no
// reachable store. A locked collection maps to interaction-not-allowed, and everything else to an
// internal error.
std::int32_t statusOf(const GError* error) {
  if (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR ||
      (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)) {
    return keychainNotAvailable;
  }
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return keychainInteractionNotAllowed;
  }
  return keychainInternalError;
}

class SecretServiceKeychain : public Keychain {
 public:
  Lookup copyMatching(const KeychainQuery& query) override {
    Attributes attributes = attributesOf(query);
    GError* raw = nullptr;
    // The lookup returns a new SecretValue reference or null, and the owning pointer releases it
    // on every return path.
    std::unique_ptr<SecretValue, ValueDeleter> value(secret_password_lookupv_binary_sync(
        genericPasswordSchema(), attributes.get(), nullptr, &raw));
    Error error(raw);
    // The error is checked before the value, so a failed call that also returns no value reports
    // the store failure rather than item-not-found.
    if (error) return {statusOf(error.get()), std::nullopt};
    if (!value) return {keychainItemNotFound, std::nullopt};
    gsize length = 0;
    // secret_value_get returns a pointer into the value together with its length. The bytes are
    // copied into Bytes before the value is released at return.
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {keychainSuccess, Bytes(bytes, bytes + length)};
  }

  std::int32_t deleteMatching(const KeychainQuery& query) override {
    Attributes attributes = attributesOf(query);
    GError* raw = nullptr;
    gboolean removed =
        secret_password_clearv_sync(genericPasswordSchema(), attributes.get(), nullptr, &raw);
    Error error(raw);
    if (error) return statusOf(error.get());
    // A false result with no error means no item matched the attributes.
    return removed ? keychainSuccess : keychainItemNotFound;
  }

  std::int32_t add(const KeychainQuery& query, std::span<const std::uint8_t> data) override {
    Attributes attributes = attributesOf(query);
    // The length is passed explicitly rather than −1, so the data needs no terminator and any zero
    // bytes it holds are kept.
    std::unique_ptr<SecretValue, ValueDeleter> value(
        secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                         static_cast<gssize>(data.size()), "text/plain"));
    GError* raw = nullptr;
    // The Secret Service requires a label; the service name is what a keyring browser shows.
    gboolean stored = secret_password_storev_binary_sync(
        genericPasswordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT, query.service.c_str(),
        value.get(), nullptr, &raw);
    Error error(raw);
    if (error) return statusOf(error.get());
    // A false result without an error has no more specific cause, so it is reported as an internal
    // error.
    return stored ? keychainSuccess : keychainInternalError;
  }
};

}  // namespace

std::shared_ptr<Keychain> Keychain::secretService() {
  // A function-local static is built once, on the first call, with initialization the language
  // makes thread-safe; every caller then shares that instance.
  static const std::shared_ptr<Keychain> keychain = std::make_shared<SecretServiceKeychain>();
  return keychain;
}

}  // namespace orvex::platform
