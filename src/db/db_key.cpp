/*
 * Checks and makes the history key as text: a new key is 32 random bytes, checked for count,
 * written as two lower-case digits each, then wiped.
 */
#include "db/db_key.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace db {

namespace {
constexpr size_t kKeyBytes = 32;
}

bool is_db_key(std::string_view secret) {
  return secret.size() == 2 * kKeyBytes && std::all_of(secret.begin(), secret.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

base::Result<std::string> make_db_key(const RandomSource& random) {
  auto bytes = random(kKeyBytes);
  if (!bytes) return base::fail(bytes.error());
  // A short read is refused rather than padded, so each key has all 32 bytes.
  if (bytes->size() != kKeyBytes) return base::fail("random source returned too few bytes");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  key.reserve(2 * kKeyBytes);
  for (uint8_t byte : *bytes) {
    // High nibble first: the byte 0xA7 gives "a7".
    key.push_back(kDigits[byte >> 4]);
    key.push_back(kDigits[byte & 0x0F]);
  }
  // The raw bytes held key material; do not leave them in freed memory.
  OPENSSL_cleanse(bytes->data(), bytes->size());
  return key;
}

}  // namespace db
