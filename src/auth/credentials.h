#pragma once
// Credential entries (named secrets under one service) and the operations on
// the session token and the AI provider key.

#include <optional>
#include <string>

#include "desktop/types.h"
#include "platform/credential_store.h"

namespace auth {

inline constexpr const char* kCredentialService = "com.brovaneth.tovenpanel";
inline constexpr const char* kSessionEntry = "lumvo_session";
inline constexpr const char* kProviderKeyEntry = "openrouter";
inline constexpr const char* kDatabaseKeyEntry = "lumvo_db_key";

using CredentialError = platform::CredentialStoreError;

// The text a caller shows for a failed credential operation.
using platform::credential_error_text;

// One named secret: target name "{name}.com.brovaneth.tovenpanel".
class CredentialEntry {
 public:
  // Refuses an empty or over-long name (never the fixed names above).
  static std::expected<CredentialEntry, CredentialError> open(platform::CredentialStore& store,
                                                              const std::string& name);

  const std::string& target() const { return target_; }

  std::expected<std::string, CredentialError> read() const;
  std::expected<void, CredentialError> write(const std::string& secret) const;
  std::expected<void, CredentialError> remove() const;

 private:
  CredentialEntry(platform::CredentialStore& store, std::string target)
      : store_(&store), target_(std::move(target)) {}
  platform::CredentialStore* store_;
  std::string target_;
};

// The session token. Every failure of the read counts as "no token".
base::Result<CredentialEntry> session_entry(platform::CredentialStore& store);
std::optional<std::string> load_session(platform::CredentialStore& store);
base::Status save_session(platform::CredentialStore& store, const std::string& token);
// No stored token counts as done.
base::Status clear_session(platform::CredentialStore& store);

// The AI provider key commands: stored as given, presence only read back.
base::Status set_api_key(platform::CredentialStore& store, const std::string& key);
bool has_api_key(platform::CredentialStore& store);
base::Status delete_api_key(platform::CredentialStore& store);

}  // namespace auth
