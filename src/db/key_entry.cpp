/*
 * Reads and writes the history key's credential entry through the store it is given. Each store
 * failure becomes a fixed text, and on read it also becomes one of the three KeyEntryError kinds.
 */
#include "db/key_entry.h"

#include <fmt/format.h>

namespace db {

std::string credential_failure_text(const platform::CredentialStoreError& error) {
  using platform::CredentialFailure;
  switch (error.kind) {
    case CredentialFailure::NoEntry:
      return "No matching entry found in secure storage";
    case CredentialFailure::BadEncoding:
      return "Data is not UTF-8 encoded";
    case CredentialFailure::TooLong:
      return fmt::format("Attribute '{}' is longer than platform limit of {} chars",
                         "password encoded as UTF-16", 2560);
    case CredentialFailure::Invalid:
      return fmt::format("Attribute {} is invalid: {}", "target", "cannot be empty");
    case CredentialFailure::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", error.text);
    // Ambiguous and PlatformFailure fall through to the general text after the switch, as does any
    // value not listed.
    case CredentialFailure::Ambiguous:
    case CredentialFailure::PlatformFailure:
      break;
  }
  return fmt::format("Platform secure storage failure: {}", error.text);
}

std::expected<std::string, KeyEntryError> KeyEntry::read() {
  auto secret = store_.read(std::string(kKeyEntryTarget));
  if (secret) return std::move(*secret);
  using platform::CredentialFailure;
  // Unusable is the default: only NoEntry and BadEncoding get their own kinds, so a key that was
  // never stored can be told apart from one that cannot be used.
  KeyEntryError::Kind kind = KeyEntryError::Kind::Unusable;
  if (secret.error().kind == CredentialFailure::NoEntry) kind = KeyEntryError::Kind::Missing;
  if (secret.error().kind == CredentialFailure::BadEncoding) {
    kind = KeyEntryError::Kind::BadEncoding;
  }
  return std::unexpected(KeyEntryError{kind, credential_failure_text(secret.error())});
}

base::Status KeyEntry::write(const std::string& secret) {
  auto written = store_.write(std::string(kKeyEntryTarget), secret);
  if (!written) return base::fail(credential_failure_text(written.error()));
  return {};
}

}  // namespace db
