#pragma once
// The page crypto of the history's SQLCipher engine: the same AES-256-CBC,
// HMAC and key derivation as SQLCipher's own OpenSSL code, byte for byte,
// but with the algorithms looked up once per process and each connection's
// contexts kept between pages. SQLCipher's code looks every algorithm up
// again, and builds new contexts, for every page it reads or writes.

#include <string_view>

#include "desktop/types.h"

namespace db {

// The function table SQLCipher 4.5.5 takes for its crypto (the
// `sqlcipher_provider` of its sqlcipher.h, field for field).
struct SqlcipherProvider {
  int (*activate)(void* ctx);
  int (*deactivate)(void* ctx);
  const char* (*get_provider_name)(void* ctx);
  int (*add_random)(void* ctx, void* buffer, int length);
  int (*random)(void* ctx, void* buffer, int length);
  int (*hmac)(void* ctx, int algorithm, unsigned char* hmac_key, int key_sz, unsigned char* in,
              int in_sz, unsigned char* in2, int in2_sz, unsigned char* out);
  int (*kdf)(void* ctx, int algorithm, const unsigned char* pass, int pass_sz, unsigned char* salt,
             int salt_sz, int workfactor, int key_sz, unsigned char* key);
  int (*cipher)(void* ctx, int mode, unsigned char* key, int key_sz, unsigned char* iv,
                unsigned char* in, int in_sz, unsigned char* out);
  const char* (*get_cipher)(void* ctx);
  int (*get_key_sz)(void* ctx);
  int (*get_iv_sz)(void* ctx);
  int (*get_block_sz)(void* ctx);
  int (*get_hmac_sz)(void* ctx, int algorithm);
  int (*ctx_init)(void** ctx);
  int (*ctx_free)(void** ctx);
  int (*fips_status)(void* ctx);
  const char* (*get_provider_version)(void* ctx);
};

// What PRAGMA cipher_provider answers on a connection that uses it.
inline constexpr std::string_view kCipherProviderName = "lumvo-openssl";

// Makes it the engine's provider for every keyed connection opened from now
// on. Runs once per process, from any thread; later calls return the first
// outcome. On failure SQLCipher keeps its own provider (same file format,
// only slower).
base::Status install_cipher_provider();

// The table itself, for comparing it with SQLCipher's own.
SqlcipherProvider cipher_provider_table();

}  // namespace db
