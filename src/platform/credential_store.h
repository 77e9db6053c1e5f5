#pragma once
// Named secrets of the user's keyring. The store works with target names
// ("{entry}.{service}") and the secret as text; the kinds of failure are
// those the credential entries report.

#include <expected>
#include <memory>
#include <string>

namespace platform {

enum class CredentialFailure {
  NoEntry,          // nothing is stored under the target
  BadEncoding,      // the stored secret is not valid text
  TooLong,          // an attribute or the secret exceeds the store's limit
  Invalid,          // an argument the store cannot accept
  Ambiguous,        // more than one item matches
  PlatformFailure,  // the store itself failed; `text` is its own error text
  NoStorageAccess,  // the store cannot be reached or is locked
};

struct CredentialStoreError {
  CredentialFailure kind;
  std::string text;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::string, CredentialStoreError> read(const std::string& target) = 0;
  virtual std::expected<void, CredentialStoreError> write(const std::string& target,
                                                          const std::string& secret) = 0;
  virtual std::expected<void, CredentialStoreError> remove(const std::string& target) = 0;
};

// The keyring of this system (Secret Service on Linux).
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace platform
