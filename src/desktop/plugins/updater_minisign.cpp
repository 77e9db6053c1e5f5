// Minisign signatures checked with libcrypto's Ed25519 and BLAKE2b-512.

#include <openssl/evp.h>

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "desktop/plugins/updater.h"
#include "desktop/plugins/updater_base64.h"

namespace desktop::plugins::updater {

namespace {

// Raw field sizes in bytes; a public key line decodes to 2 + 8 + 32 = 42 bytes, and a signature
// line to 2 + 8 + 64 = 74.
constexpr size_t kKeyIdSize = 8;
constexpr size_t kPublicKeySize = 32;
constexpr size_t kSignatureSize = 64;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

// global_signature signs the raw signature followed by trusted_comment, binding the comment to
// this signature.
struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the data
  std::string key_id;
  std::string signature;
  std::string trusted_comment;  // without its prefix
  std::string global_signature;
};

// Lines without their "\n" (or "\r\n"); a final newline adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Minisign shows key ids as the little-endian 64-bit number in hex.
std::string key_id_text(std::string_view id) {
  std::string text;
  for (size_t i = id.size(); i-- > 0;)
    text += fmt::format("{:02X}", static_cast<unsigned char>(id[i]));
  return text;
}

// Requires exactly two lines; the second decodes to the "Ed" tag, the 8-byte key id and the
// 32-byte key.
base::Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return base::fail("invalid public key: expected an untrusted comment line and a key line");
  auto raw = decode_base64(lines[1]);
  if (!raw) return base::fail("invalid public key: the key line is not base64");
  if (raw->size() != 2 + kKeyIdSize + kPublicKeySize)
    return base::fail("invalid public key: the key has the wrong length");
  if (raw->substr(0, 2) != "Ed") return base::fail("invalid public key: unsupported algorithm");
  return PublicKey{raw->substr(2, kKeyIdSize), raw->substr(2 + kKeyIdSize)};
}

// Requires exactly four lines. The signature line's tag picks the mode: "Ed" signs the data
// itself, "ED" signs its BLAKE2b-512 hash, and any other tag fails.
base::Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return base::fail(
        "invalid signature: expected an untrusted comment, a signature, a trusted comment and a "
        "global signature");
  auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdSize + kSignatureSize)
    return base::fail("invalid signature: the signature line is malformed");
  Signature sig;
  std::string algorithm = raw->substr(0, 2);
  if (algorithm == "ED") {
    sig.prehashed = true;
  } else if (algorithm != "Ed") {
    return base::fail("invalid signature: unsupported algorithm");
  }
  sig.key_id = raw->substr(2, kKeyIdSize);
  sig.signature = raw->substr(2 + kKeyIdSize);
  // Everything after the prefix is kept verbatim, including spaces, because it is signed byte for
  // byte.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSignatureSize)
    return base::fail("invalid signature: the trusted comment signature is malformed");
  sig.global_signature = std::move(*global);
  return sig;
}

// Deleters that let unique_ptr release libcrypto objects on every return path.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

const unsigned char* bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// True when `signature` is a valid Ed25519 signature of `message`; an error
// text when libcrypto itself fails.
base::Result<bool> ed25519_verify(std::string_view key, std::string_view message,
                                  std::string_view signature) {
  // libcrypto rejects a key of the wrong length here, which gives the "not an Ed25519 key" error.
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(key), key.size()));
  if (!pkey) return base::fail("invalid public key: not an Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so the digest is null and the check is done in one shot by
  // EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return base::fail("signature check could not start");
  // Any result other than 1 counts as a mismatch rather than a libcrypto failure.
  return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                          message.size()) == 1;
}

base::Result<std::string> blake2b512(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1)
    return base::fail("the file could not be hashed");
  // For BLAKE2b-512, size is 64, so the result is 64 raw bytes.
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

// Parses both files, requires the key ids to match, verifies the data (or its hash), and then
// verifies the trusted comment. Each step fails with its own message before the next one runs.
base::Status verify_minisign(std::string_view data, std::string_view signature_file_text,
                             std::string_view public_key_file_text) {
  auto key = parse_public_key(public_key_file_text);
  if (!key) return base::fail(key.error());
  auto sig = parse_signature(signature_file_text);
  if (!sig) return base::fail(sig.error());
  if (sig->key_id != key->key_id)
    return base::fail(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                  key_id_text(sig->key_id), key_id_text(key->key_id)));

  std::string digest;
  if (sig->prehashed) {
    auto hashed = blake2b512(data);
    if (!hashed) return base::fail(hashed.error());
    digest = std::move(*hashed);
    // data now views digest, which is declared outside the branch so it outlives the check below.
    data = digest;
  }
  auto valid = ed25519_verify(key->key, data, sig->signature);
  if (!valid) return base::fail(valid.error());
  if (!*valid) return base::fail("the signature does not match the file");

  // The message is the 64 raw signature bytes followed by the trusted comment text, without its
  // prefix.
  auto comment_valid =
      ed25519_verify(key->key, sig->signature + sig->trusted_comment, sig->global_signature);
  if (!comment_valid) return base::fail(comment_valid.error());
  if (!*comment_valid) return base::fail("the trusted comment signature does not match");
  return {};
}

}  // namespace desktop::plugins::updater
