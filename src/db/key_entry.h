#pragma once
// The credential entry that holds the history key ("lumvo_db_key" under the
// service "com.brovaneth.tovenpanel"), over the platform's credential store,
// with the store's failures turned into the credential entries' own texts.

#include <expected>
#include <string>

#include "desktop/types.h"
#include "platform/credential_store.h"

namespace db {

inline constexpr std::string_view kKeyEntryTarget = "lumvo_db_key.com.brovaneth.tovenpanel";

// The credential entries' text for a store failure; the key entry's own
// secret and name never exceed a limit, so those texts are fixed.
std::string credential_failure_text(const platform::CredentialStoreError& error);

struct KeyEntryError {
  enum class Kind {
    Missing,      // nothing stored under the entry
    BadEncoding,  // the stored blob is not text
    Unusable,     // the store itself cannot be used (access, failure, limits)
  };
  Kind kind;
  std::string text;  // the text reported to the user and in the log line
};

class KeyEntry {
 public:
  explicit KeyEntry(platform::CredentialStore& store) : store_(store) {}

  std::expected<std::string, KeyEntryError> read();
  base::Status write(const std::string& secret);

 private:
  platform::CredentialStore& store_;
};

}  // namespace db
