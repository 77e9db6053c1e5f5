/*
 * Stands in for the platform credential store with a map from target to secret. A set read_failure
 * or write_failure is returned by every read or write before the map is touched, so a failed write
 * neither stores nor counts in writes. Reading or removing an absent target gives a NoEntry error.
 */
#pragma once
// An in-memory credential store whose reads and writes can be made to fail.

#include <map>
#include <optional>
#include <string>

#include "platform/credential_store.h"

namespace db::testing {

class FakeCredentialStore : public platform::CredentialStore {
 public:
  std::map<std::string, std::string> entries;
  std::optional<platform::CredentialStoreError> read_failure;
  std::optional<platform::CredentialStoreError> write_failure;
  int writes = 0;

  std::expected<std::string, platform::CredentialStoreError> read(
      const std::string& target) override {
    if (read_failure) return std::unexpected(*read_failure);
    auto it = entries.find(target);
    if (it == entries.end()) {
      return std::unexpected(
          platform::CredentialStoreError{platform::CredentialFailure::NoEntry, {}});
    }
    return it->second;
  }
  std::expected<void, platform::CredentialStoreError> write(const std::string& target,
                                                            const std::string& secret) override {
    if (write_failure) return std::unexpected(*write_failure);
    ++writes;
    entries[target] = secret;
    return {};
  }
  std::expected<void, platform::CredentialStoreError> remove(const std::string& target) override {
    // remove heeds neither failure switch, and removing the same target twice fails the second
    // time.
    if (entries.erase(target) == 0) {
      return std::unexpected(
          platform::CredentialStoreError{platform::CredentialFailure::NoEntry, {}});
    }
    return {};
  }
};

}  // namespace db::testing
