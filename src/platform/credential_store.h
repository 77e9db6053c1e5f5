#pragma once
// Named secrets of the user's keyring. The store works with target names
// ("{entry}.{service}") and the secret as text; the kinds of failure are
// those the credential entries report.

#include <fmt/format.h>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace platform {

enum class CredentialFailure {
  NoEntry,          // nothing is stored under the target
  BadEncoding,      // the stored secret is not valid text
  TooLong,          // an attribute or the secret exceeds the store's limit
  Invalid,          // an argument the store cannot accept
  Ambiguous,        // more than one item matches (the keyring backend never reports it)
  PlatformFailure,  // the store itself failed; `text` is its own error text
  NoStorageAccess,  // the store cannot be reached or is locked
};

// `text` carries the detail: the store's own error text (PlatformFailure,
// NoStorageAccess), or the attribute's name (TooLong, Invalid). `limit` is the
// limit that was exceeded (TooLong); `reason` why the attribute was refused (Invalid).
struct CredentialStoreError {
  CredentialStoreError(CredentialFailure kind, std::string text = {}, size_t limit = 0,
                       std::string reason = {})
      : kind(kind), text(std::move(text)), limit(limit), reason(std::move(reason)) {}
  CredentialFailure kind;
  std::string text;
  size_t limit = 0;
  std::string reason;
};

// Limits kept by every backend, so that a secret accepted here would also fit a
// generic credential of the other desktop systems: the secret's UTF-16 form at
// most 2560 bytes, the target at most 32767 UTF-16 units and never empty.
inline constexpr size_t kMaxSecretUtf16Bytes = 2560;
inline constexpr size_t kMaxTargetUtf16Units = 32767;

// The user-facing text of a store failure.
inline std::string credential_error_text(const CredentialStoreError& error) {
  switch (error.kind) {
    case CredentialFailure::NoEntry:
      return "No matching entry found in secure storage";
    case CredentialFailure::BadEncoding:
      return "Data is not UTF-8 encoded";
    case CredentialFailure::TooLong:
      return fmt::format("Attribute '{}' is longer than platform limit of {} chars", error.text,
                         error.limit);
    case CredentialFailure::Invalid:
      return fmt::format("Attribute {} is invalid: {}", error.text, error.reason);
    case CredentialFailure::Ambiguous:
      return fmt::format("Entry is matched by multiple credentials: {}", error.text);
    case CredentialFailure::PlatformFailure:
      return fmt::format("Platform secure storage failure: {}", error.text);
    case CredentialFailure::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", error.text);
  }
  return error.text;
}

// The limit checks above; nothing when the argument is acceptable.
inline std::optional<CredentialStoreError> check_credential_target(std::string_view target) {
  if (target.empty())
    return CredentialStoreError{CredentialFailure::Invalid, "target", 0, "cannot be empty"};
  auto units = base::utf16_units(target);
  if (!units) return CredentialStoreError{CredentialFailure::Invalid, "target", 0, "not UTF-8"};
  if (*units > kMaxTargetUtf16Units)
    return CredentialStoreError{CredentialFailure::TooLong, "target", kMaxTargetUtf16Units, {}};
  return std::nullopt;
}

inline std::optional<CredentialStoreError> check_credential_secret(std::string_view secret) {
  auto units = base::utf16_units(secret);
  if (!units) return CredentialStoreError{CredentialFailure::BadEncoding, {}, 0, {}};
  if (*units * 2 > kMaxSecretUtf16Bytes)
    return CredentialStoreError{
        CredentialFailure::TooLong, "password encoded as UTF-16", kMaxSecretUtf16Bytes, {}};
  return std::nullopt;
}

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::string, CredentialStoreError> read(const std::string& target) = 0;
  virtual std::expected<void, CredentialStoreError> write(const std::string& target,
                                                          const std::string& secret) = 0;
  virtual std::expected<void, CredentialStoreError> remove(const std::string& target) = 0;
};

}  // namespace platform
