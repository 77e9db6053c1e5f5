#pragma once
// An in-memory keyring for unit tests: the same limits and failure kinds as
// the real one, raw bytes can be planted, and every call can be made to fail.

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace platform {

class FakeCredentialStore : public CredentialStore {
 public:
  std::expected<std::string, CredentialStoreError> read(const std::string& target) override;
  std::expected<void, CredentialStoreError> write(const std::string& target,
                                                  const std::string& secret) override;
  std::expected<void, CredentialStoreError> remove(const std::string& target) override;

  // Stores bytes as they are, bypassing the checks (as another program might).
  void plant(const std::string& target, std::string bytes);
  std::optional<std::string> peek(const std::string& target) const;
  // Removes an entry, bypassing the checks.
  void drop(const std::string& target);
  // Everything stored, target by target.
  std::map<std::string, std::string> items() const;
  // While set, every operation fails with this error.
  void fail_with(std::optional<CredentialStoreError> error);
  // While set, reads (or writes) alone fail with this error.
  void fail_reads_with(std::optional<CredentialStoreError> error);
  void fail_writes_with(std::optional<CredentialStoreError> error);
  size_t operations() const;
  // Writes that stored a secret.
  size_t writes() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
  std::optional<CredentialStoreError> failure_;
  std::optional<CredentialStoreError> read_failure_;
  std::optional<CredentialStoreError> write_failure_;
  size_t operations_ = 0;
  size_t writes_ = 0;
};

}  // namespace platform
