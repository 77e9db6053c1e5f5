/*
 * Keeps secrets in a map guarded by one mutex, so every call, test hooks included, is serialised.
 * read, write and remove count each call. Each then returns an injected failure if one is set, the
 * all-operations one first, before applying the same target and secret checks as the real stores.
 * plant and drop skip both checks and counters, so tests can store text that read then reports as
 * BadEncoding.
 */
#include "platform/credential_store_fake.h"

namespace platform {

std::expected<std::string, CredentialStoreError> FakeCredentialStore::read(
    const std::string& target) {
  std::lock_guard lock(mutex_);
  // Counted before any failure, so failed and rejected calls are included in operations().
  ++operations_;
  if (failure_) return std::unexpected(*failure_);
  if (read_failure_) return std::unexpected(*read_failure_);
  if (auto bad = check_credential_target(target)) return std::unexpected(*bad);
  auto it = items_.find(target);
  if (it == items_.end())
    return std::unexpected(CredentialStoreError{CredentialFailure::NoEntry, {}});
  // A planted value that is not valid UTF-8 is refused on reading rather than returned.
  if (!base::utf16_units(it->second))
    return std::unexpected(CredentialStoreError{CredentialFailure::BadEncoding, {}});
  return it->second;
}

std::expected<void, CredentialStoreError> FakeCredentialStore::write(const std::string& target,
                                                                     const std::string& secret) {
  std::lock_guard lock(mutex_);
  ++operations_;
  if (failure_) return std::unexpected(*failure_);
  if (write_failure_) return std::unexpected(*write_failure_);
  if (auto bad = check_credential_target(target)) return std::unexpected(*bad);
  // The target is checked before the secret, so a call bad in both reports the target's error.
  if (auto bad = check_credential_secret(secret)) return std::unexpected(*bad);
  items_[target] = secret;
  // Only a stored secret counts; rejected writes leave writes() unchanged.
  ++writes_;
  return {};
}

std::expected<void, CredentialStoreError> FakeCredentialStore::remove(const std::string& target) {
  std::lock_guard lock(mutex_);
  ++operations_;
  if (failure_) return std::unexpected(*failure_);
  if (auto bad = check_credential_target(target)) return std::unexpected(*bad);
  // An absent target is NoEntry. remove has no per-kind injected failure, only the one for all
  // operations.
  if (items_.erase(target) == 0)
    return std::unexpected(CredentialStoreError{CredentialFailure::NoEntry, {}});
  return {};
}

void FakeCredentialStore::plant(const std::string& target, std::string bytes) {
  std::lock_guard lock(mutex_);
  items_[target] = std::move(bytes);
}

std::optional<std::string> FakeCredentialStore::peek(const std::string& target) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(target);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentialStore::drop(const std::string& target) {
  std::lock_guard lock(mutex_);
  items_.erase(target);
}

std::map<std::string, std::string> FakeCredentialStore::items() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so callers may use it while other threads write.
  return items_;
}

void FakeCredentialStore::fail_with(std::optional<CredentialStoreError> error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void FakeCredentialStore::fail_reads_with(std::optional<CredentialStoreError> error) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(error);
}

void FakeCredentialStore::fail_writes_with(std::optional<CredentialStoreError> error) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(error);
}

size_t FakeCredentialStore::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

size_t FakeCredentialStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace platform
