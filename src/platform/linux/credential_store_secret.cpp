// The credential store on the Secret Service (libsecret). One item per target
// name in the default collection, the secret kept as text. Nothing here may
// ever ask the service to prompt: a prompt waits for a user who is not there,
// so a locked collection or item is reported as no access instead.

#include <libsecret/secret.h>

#include <memory>
#include <vector>

#include "platform/linux/backends.h"

namespace platform {

namespace {

// Drops one GObject reference when the owning pointer goes away, so each early return releases
// whatever a libsecret call handed over.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// GRef<T> holds one reference to a GObject-derived T.
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct HashTableUnref {
  void operator()(GHashTable* t) const {
    if (t) g_hash_table_unref(t);
  }
};
struct SecretValueUnref {
  void operator()(SecretValue* v) const {
    if (v) secret_value_unref(v);
  }
};
// Frees the search result list together with the reference that each listed item holds.
struct ItemListFree {
  void operator()(GList* l) const {
    if (l) g_list_free_full(l, g_object_unref);
  }
};

// Returns the single schema used by read, write and remove. It is static, so its address stays
// valid for every call. The entry with a null name ends the attribute list.
const SecretSchema* credential_schema() {
  // Lookups go by the target attribute alone, whatever wrote the item.
  static const SecretSchema schema = {
      "com.brovaneth.tovenpanel.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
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

// The table frees its keys and values with g_free, so it receives g_strdup copies, and they go
// away with the table.
std::unique_ptr<GHashTable, HashTableUnref> target_attributes(const std::string& target) {
  std::unique_ptr<GHashTable, HashTableUnref> table(
      g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("target"), g_strdup(target.c_str()));
  return table;
}

// Takes the GError's text when there is one. Otherwise it uses the fallback, for example when a
// call returns null without setting an error.
std::string message_of(const ErrorPtr& error, const char* fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

// NoStorageAccess covers a service that cannot be reached or is locked. PlatformFailure covers a
// call that ran and failed.
std::unexpected<CredentialStoreError> no_access(std::string text) {
  return std::unexpected(CredentialStoreError{CredentialFailure::NoStorageAccess, std::move(text)});
}
std::unexpected<CredentialStoreError> failure(std::string text) {
  return std::unexpected(CredentialStoreError{CredentialFailure::PlatformFailure, std::move(text)});
}

std::expected<GRef<SecretService>, CredentialStoreError> connect() {
  GError* raw = nullptr;
  // The error is moved into an ErrorPtr straight after the call, so it is freed on every path.
  GRef<SecretService> service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
  ErrorPtr error(raw);
  if (!service) return no_access(message_of(error, "the Secret Service is not available"));
  return service;
}

using ItemList = std::unique_ptr<GList, ItemListFree>;

// An empty result comes back as a null list, which callers report as NoEntry.
std::expected<ItemList, CredentialStoreError> find_items(SecretService* service,
                                                         const std::string& target) {
  auto attributes = target_attributes(target);
  GError* raw = nullptr;
  // SECRET_SEARCH_ALL without UNLOCK: locked items are returned, never unlocked.
  ItemList items(secret_service_search_sync(service, credential_schema(), attributes.get(),
                                            SECRET_SEARCH_ALL, nullptr, &raw));
  ErrorPtr error(raw);
  // The check is on the error and not on the list, because a search that finds nothing also yields
  // a null list.
  if (error) return failure(message_of(error, "search failed"));
  return items;
}

class SecretServiceStore : public CredentialStore {
 public:
  std::expected<std::string, CredentialStoreError> read(const std::string& target) override {
    if (auto bad = check_credential_target(target)) return std::unexpected(*bad);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto items = find_items(service->get(), target);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(CredentialStoreError{CredentialFailure::NoEntry, {}});
    // When several items match, only the first one is read.
    auto* item = static_cast<SecretItem*>(items->get()->data);
    // The lock is checked before loading, so the load can never cause an unlock prompt.
    if (secret_item_get_locked(item)) return no_access("the keyring is locked");
    GError* raw = nullptr;
    // Loading fetches the secret into the item, and secret_item_get_secret then returns it.
    if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
      ErrorPtr error(raw);
      return failure(message_of(error, "could not load the secret"));
    }
    std::unique_ptr<SecretValue, SecretValueUnref> value(secret_item_get_secret(item));
    if (!value) return failure("the item has no secret");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The explicit length keeps embedded NUL bytes. Null data gives an empty string.
    std::string secret(bytes ? bytes : "", bytes ? length : 0);
    // A secret that fails the utf16_units check is reported as BadEncoding and not returned.
    if (!base::utf16_units(secret))
      return std::unexpected(CredentialStoreError{CredentialFailure::BadEncoding, {}});
    return secret;
  }

  std::expected<void, CredentialStoreError> write(const std::string& target,
                                                  const std::string& secret) override {
    if (auto bad = check_credential_target(target)) return std::unexpected(*bad);
    if (auto bad = check_credential_secret(secret)) return std::unexpected(*bad);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    GError* raw = nullptr;
    // Looks up the collection behind the default alias without loading its items.
    GRef<SecretCollection> collection(secret_collection_for_alias_sync(
        service->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return failure(message_of(error, "no default collection"));
    // A null collection with no error means that no collection carries the default alias.
    if (!collection) return no_access("the keyring has no default collection");
    if (secret_collection_get_locked(collection.get())) return no_access("the keyring is locked");
    std::unique_ptr<SecretValue, SecretValueUnref> value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    auto attributes = target_attributes(target);
    // The target serves as the item's label. SECRET_ITEM_CREATE_REPLACE overwrites an item with
    // the same attributes instead of adding a second one.
    GRef<SecretItem> item(secret_item_create_sync(collection.get(), credential_schema(),
                                                  attributes.get(), target.c_str(), value.get(),
                                                  SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
    ErrorPtr create_error(raw);
    if (!item) return failure(message_of(create_error, "could not store the secret"));
    return {};
  }

  std::expected<void, CredentialStoreError> remove(const std::string& target) override {
    if (auto bad = check_credential_target(target)) return std::unexpected(*bad);
    auto service = connect();
    if (!service) return std::unexpected(service.error());
    auto items = find_items(service->get(), target);
    if (!items) return std::unexpected(items.error());
    if (!*items) return std::unexpected(CredentialStoreError{CredentialFailure::NoEntry, {}});
    // Deletes every match in order. Stopping at a locked or failing item leaves the earlier
    // deletions in place.
    for (GList* l = items->get(); l; l = l->next) {
      auto* item = static_cast<SecretItem*>(l->data);
      if (secret_item_get_locked(item)) return no_access("the keyring is locked");
      GError* raw = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &raw)) {
        ErrorPtr error(raw);
        return failure(message_of(error, "could not delete the secret"));
      }
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() {
  // Built on the first call, and then the same store is shared by all callers.
  static const std::shared_ptr<CredentialStore> store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace platform
