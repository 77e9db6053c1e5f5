/*
 * Keeps named secrets in a platform credential store. CredentialEntry::open builds and checks the
 * target "{name}.{service}" once, and the entry's read, write and remove pass that target to the
 * store it was opened on. The free functions open a fresh entry for a fixed name on each call and
 * turn store errors into text. Removal treats a missing entry as success, and the reads fold every
 * failure into absence.
 */
#include "auth/credentials.h"

#include <fmt/format.h>

namespace auth {

std::expected<CredentialEntry, CredentialError> CredentialEntry::open(
    platform::CredentialStore& store, const std::string& name) {
  std::string target = fmt::format("{}.{}", name, kCredentialService);
  // The name is checked on its own, because the service suffix keeps the target from ever being
  // empty.
  if (name.empty())
    return std::unexpected(
        CredentialError{platform::CredentialFailure::Invalid, "target", 0, "cannot be empty"});
  // The whole target, suffix included, goes through the platform's check, and its error is
  // returned as is.
  if (auto bad = platform::check_credential_target(target)) return std::unexpected(*bad);
  // The entry keeps the store's address, so the store must outlive it.
  return CredentialEntry(store, std::move(target));
}

std::expected<std::string, CredentialError> CredentialEntry::read() const {
  return store_->read(target_);
}
std::expected<void, CredentialError> CredentialEntry::write(const std::string& secret) const {
  return store_->write(target_, secret);
}
std::expected<void, CredentialError> CredentialEntry::remove() const {
  return store_->remove(target_);
}

namespace {

base::Result<CredentialEntry> open_entry(platform::CredentialStore& store, const char* name) {
  auto entry = CredentialEntry::open(store, name);
  if (!entry) return base::fail(credential_error_text(entry.error()));
  return *entry;
}

// Removal where "nothing stored" is the wanted end state.
base::Status remove_entry(platform::CredentialStore& store, const char* name) {
  auto entry = open_entry(store, name);
  if (!entry) return base::fail(entry.error());
  auto removed = entry->remove();
  // Only NoEntry is forgiven, so clearing twice succeeds while any other store failure is
  // reported.
  if (!removed && removed.error().kind != platform::CredentialFailure::NoEntry)
    return base::fail(credential_error_text(removed.error()));
  return {};
}

base::Status write_entry(platform::CredentialStore& store, const char* name,
                         const std::string& secret) {
  auto entry = open_entry(store, name);
  if (!entry) return base::fail(entry.error());
  auto written = entry->write(secret);
  if (!written) return base::fail(credential_error_text(written.error()));
  return {};
}

}  // namespace

base::Result<CredentialEntry> session_entry(platform::CredentialStore& store) {
  return open_entry(store, kSessionEntry);
}

std::optional<std::string> load_session(platform::CredentialStore& store) {
  auto entry = session_entry(store);
  if (!entry) return std::nullopt;
  auto token = entry->read();
  if (!token) return std::nullopt;
  return std::move(*token);
}

base::Status save_session(platform::CredentialStore& store, const std::string& token) {
  return write_entry(store, kSessionEntry, token);
}

base::Status clear_session(platform::CredentialStore& store) {
  return remove_entry(store, kSessionEntry);
}

base::Status set_api_key(platform::CredentialStore& store, const std::string& key) {
  return write_entry(store, kProviderKeyEntry, key);
}

bool has_api_key(platform::CredentialStore& store) {
  auto entry = open_entry(store, kProviderKeyEntry);
  // A stored key that cannot be read counts as absent; the value itself is discarded.
  return entry && entry->read().has_value();
}

base::Status delete_api_key(platform::CredentialStore& store) {
  return remove_entry(store, kProviderKeyEntry);
}

}  // namespace auth
