#include "db/cipher_provider.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

// SQLCipher's own entry points: declared in the amalgamation's internal
// headers (sqlcipher.h, crypto.h, crypto_openssl.c), not in sqlite3.h.
extern "C" {
int sqlcipher_register_provider(db::SqlcipherProvider* provider);
void* sqlcipher_malloc(sqlite3_uint64 size);
void sqlcipher_free(void* memory, sqlite3_uint64 size);
void sqlcipher_activate(void);
char* sqlcipher_version(void);
int sqlcipher_openssl_setup(db::SqlcipherProvider* provider);
}

namespace db {

namespace {

// The table's layout is that of this release; another one may differ.
constexpr std::string_view kSqlcipherRelease = "4.5.5 ";

// SQLCipher's codes for the HMAC digests and the cipher directions.
constexpr int kHmacSha1 = 0;
constexpr int kHmacSha256 = 1;
constexpr int kHmacSha512 = 2;
constexpr int kDecrypt = 0;
constexpr int kEncrypt = 1;

// The algorithms, looked up once and shared read-only by every connection
// and thread. Held for the life of the process: contexts made from them may
// still be in use while static objects are destroyed.
struct Algorithms {
  EVP_MAC* hmac = nullptr;
  EVP_CIPHER* aes = nullptr;
  int aes_key_length = 0;
  // SQLCipher's own functions, for everything that is not per page.
  SqlcipherProvider stock{};

  static const Algorithms& get() {
    static const Algorithms instance = [] {
      Algorithms made;
      made.hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
      made.aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
      if (made.aes) made.aes_key_length = EVP_CIPHER_get_key_length(made.aes);
      sqlcipher_openssl_setup(&made.stock);
      return made;
    }();
    return instance;
  }
  bool usable() const { return hmac && aes && aes_key_length > 0; }
};

const char* digest_name(int algorithm) {
  switch (algorithm) {
    case kHmacSha1:
      return "sha1";
    case kHmacSha256:
      return "sha256";
    case kHmacSha512:
      return "sha512";
    default:
      return nullptr;
  }
}

struct MacContextFree {
  void operator()(EVP_MAC_CTX* context) const noexcept { EVP_MAC_CTX_free(context); }
};
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// A copy of the key a context was set up with: the same key next time
// means the context can be reused as it is. Wiped when dropped.
class KeptKey {
 public:
  KeptKey() = default;
  KeptKey(const KeptKey&) = delete;
  KeptKey& operator=(const KeptKey&) = delete;
  ~KeptKey() { forget(); }

  bool matches(const unsigned char* key, int size) const {
    return size_ >= 0 && size == size_ && CRYPTO_memcmp(bytes_.data(), key, size) == 0;
  }
  void keep(const unsigned char* key, int size) {
    forget();
    if (size < 0 || static_cast<size_t>(size) > bytes_.size()) return;  // never reused
    std::copy(key, key + size, bytes_.begin());
    size_ = size;
  }
  void forget() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    size_ = -1;
  }

 private:
  std::array<unsigned char, EVP_MAX_KEY_LENGTH> bytes_{};
  int size_ = -1;
};

// One per codec (per database of a connection). SQLCipher uses a codec from
// one thread at a time; the lock keeps even a misuse from sharing a context.
struct CodecState {
  std::mutex mutex;
  std::unique_ptr<EVP_MAC_CTX, MacContextFree> mac;
  int mac_algorithm = -1;
  size_t mac_size = 0;
  KeptKey mac_key;
  struct Direction {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context;
    KeptKey key;
  };
  std::array<Direction, 2> directions;  // indexed by kDecrypt, kEncrypt
};

int failed() {
  // SQLCipher reports the failed page itself. Its own code drains OpenSSL's
  // queue as well: left there, the entries would mislead a later caller.
  ERR_clear_error();
  return SQLITE_ERROR;
}

int hmac_in(CodecState& state, const Algorithms& algorithms, int algorithm,
            const unsigned char* key, int key_size, const unsigned char* in, int in_size,
            const unsigned char* in2, int in2_size, unsigned char* out) {
  const char* digest = digest_name(algorithm);
  if (!digest || !key || !in || key_size < 0 || in_size < 0 || (in2 && in2_size < 0)) {
    return failed();
  }
  if (!state.mac) {
    state.mac.reset(EVP_MAC_CTX_new(algorithms.hmac));
    if (!state.mac) return failed();
  }
  EVP_MAC_CTX* mac = state.mac.get();
  bool ok;
  if (state.mac_algorithm == algorithm && state.mac_key.matches(key, key_size)) {
    // Same digest and key: HMAC starts again from its keyed state.
    ok = EVP_MAC_init(mac, nullptr, 0, nullptr) == 1;
  } else {
    state.mac_algorithm = -1;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    ok = EVP_MAC_init(mac, key, static_cast<size_t>(key_size), params) == 1;
    if (ok) {
      state.mac_size = EVP_MAC_CTX_get_mac_size(mac);
      state.mac_key.keep(key, key_size);
      state.mac_algorithm = algorithm;
    }
  }
  size_t written = 0;
  ok = ok && EVP_MAC_update(mac, in, static_cast<size_t>(in_size)) == 1 &&
       (!in2 || EVP_MAC_update(mac, in2, static_cast<size_t>(in2_size)) == 1) &&
       EVP_MAC_final(mac, out, &written, state.mac_size) == 1 && written == state.mac_size;
  if (!ok) {
    state.mac_algorithm = -1;
    state.mac_key.forget();
    return failed();
  }
  return SQLITE_OK;
}

int cipher_in(CodecState& state, const Algorithms& algorithms, int mode, const unsigned char* key,
              const unsigned char* iv, const unsigned char* in, int in_size, unsigned char* out) {
  if ((mode != kDecrypt && mode != kEncrypt) || !key || !iv || !in || !out || in_size < 0) {
    return failed();
  }
  auto& direction = state.directions[static_cast<size_t>(mode)];
  if (!direction.context) {
    direction.context.reset(EVP_CIPHER_CTX_new());
    if (!direction.context) return failed();
  }
  EVP_CIPHER_CTX* context = direction.context.get();
  // As in SQLCipher's own code, the key is as long as the cipher's key
  // (the size argument is not consulted).
  bool ok;
  if (direction.key.matches(key, algorithms.aes_key_length)) {
    // Same key: only the page's IV is new; the key schedule stays.
    ok = EVP_CipherInit_ex2(context, nullptr, nullptr, iv, mode, nullptr) == 1;
  } else {
    direction.key.forget();
    ok = EVP_CipherInit_ex2(context, algorithms.aes, key, iv, mode, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(context, 0) == 1;
    if (ok) direction.key.keep(key, algorithms.aes_key_length);
  }
  int written = 0;
  int last = 0;
  ok = ok && EVP_CipherUpdate(context, out, &written, in, in_size) == 1 &&
       EVP_CipherFinal_ex(context, out + written, &last) == 1 && written + last == in_size;
  if (!ok) {
    direction.key.forget();
    return failed();
  }
  return SQLITE_OK;
}

// A codec without its own state (it could not be allocated) gets fresh
// contexts for each call, as SQLCipher's own code does.
template <class Fn>
int with_state(void* context, Fn&& fn) {
  const Algorithms& algorithms = Algorithms::get();
  if (auto* state = static_cast<CodecState*>(context)) {
    std::lock_guard lock(state->mutex);
    return fn(*state, algorithms);
  }
  CodecState once;
  return fn(once, algorithms);
}

int provider_hmac(void* context, int algorithm, unsigned char* key, int key_size, unsigned char* in,
                  int in_size, unsigned char* in2, int in2_size, unsigned char* out) noexcept {
  return with_state(context, [&](CodecState& state, const Algorithms& algorithms) {
    return hmac_in(state, algorithms, algorithm, key, key_size, in, in_size, in2, in2_size, out);
  });
}

int provider_cipher(void* context, int mode, unsigned char* key, int /*key_size*/,
                    unsigned char* iv, unsigned char* in, int in_size,
                    unsigned char* out) noexcept {
  return with_state(context, [&](CodecState& state, const Algorithms& algorithms) {
    return cipher_in(state, algorithms, mode, key, iv, in, in_size, out);
  });
}

// The state holds copies of the keys: it lives where SQLCipher keeps its
// own (memory locked against swapping where allowed, wiped when freed).
static_assert(alignof(CodecState) <= 8, "SQLite's allocator promises 8-byte alignment");
static_assert(std::is_nothrow_default_constructible_v<CodecState>);

int provider_ctx_init(void** context) noexcept {
  // Without memory for the state the codec still works, one call at a time.
  void* memory = sqlcipher_malloc(sizeof(CodecState));
  *context = memory ? new (memory) CodecState : nullptr;
  return SQLITE_OK;
}

int provider_ctx_free(void** context) noexcept {
  if (auto* state = static_cast<CodecState*>(*context)) {
    state->~CodecState();
    sqlcipher_free(state, sizeof(CodecState));
  }
  *context = nullptr;
  return SQLITE_OK;
}

const char* provider_name(void*) noexcept {
  return kCipherProviderName.data();
}

base::Status install() {
  if (sqlite3_initialize() != SQLITE_OK) return base::fail("the database engine did not start");
  char* version = sqlcipher_version();
  const std::string release = version ? version : "";
  sqlite3_free(version);
  if (!release.starts_with(kSqlcipherRelease)) {
    return base::fail("SQLCipher " + release + " is not the release the provider was made for");
  }
  if (!Algorithms::get().usable()) {
    ERR_clear_error();
    return base::fail("OpenSSL offers no HMAC or AES-256-CBC");
  }
  // The table must come from SQLCipher's allocator: it frees the table it
  // replaces, and its own on the last keyed connection's close. This
  // activation is never undone, so that close can never drop ours.
  sqlcipher_activate();
  auto* table = static_cast<SqlcipherProvider*>(sqlcipher_malloc(sizeof(SqlcipherProvider)));
  if (!table) return base::fail("out of memory");
  *table = cipher_provider_table();
  if (sqlcipher_register_provider(table) != SQLITE_OK) {
    return base::fail("SQLCipher refused the provider");
  }
  return {};
}

}  // namespace

SqlcipherProvider cipher_provider_table() {
  // Its state comes from the engine's allocator, which must be running.
  (void)sqlite3_initialize();
  SqlcipherProvider table = Algorithms::get().stock;
  table.get_provider_name = provider_name;
  table.hmac = provider_hmac;
  table.cipher = provider_cipher;
  table.ctx_init = provider_ctx_init;
  table.ctx_free = provider_ctx_free;
  return table;
}

base::Status install_cipher_provider() {
  static const base::Status outcome = install();
  return outcome;
}

}  // namespace db
