/*
 * Serves the page's embedded files: a request path is normalised into a table key, resolved
 * through fixed fallbacks, and its Brotli-compressed body unpacked on first request. All state
 * lives in one Shared block behind a shared_ptr, so copies of an AssetTable share the file map,
 * the page policy and the cache of unpacked bodies. The policy is built once in the constructor
 * from the IPC origin and the global script hashes, and only .html answers carry it.
 */
#include "config/asset_table.h"

#include <mutex>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "config/security_policy.h"
#include "desktop/percent_decode.h"

namespace config {

// files, script_hashes and policy are set only in the constructor. The cache is the one part that
// changes later, and serve touches it only under cache_mutex.
struct AssetTable::Shared {
  std::map<std::string, EmbeddedAsset, std::less<>> files;
  std::vector<std::string> script_hashes;
  std::string policy;
  mutable std::mutex cache_mutex;
  mutable std::map<std::string, std::shared_ptr<const std::string>, std::less<>> cache;
};

namespace {

// Unpacks into a buffer of exactly the recorded size. A failed decode, or output of any other
// size, is reported as corrupt rather than served.
base::Result<std::shared_ptr<const std::string>> unpack(const EmbeddedAsset& asset) {
  auto body = std::make_shared<std::string>(asset.unpacked_size, '\0');
  size_t size = body->size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size,
                              reinterpret_cast<uint8_t*>(body->data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.unpacked_size)
    return base::fail(fmt::format("embedded asset {} is corrupt", asset.path));
  return std::shared_ptr<const std::string>(std::move(body));
}

}  // namespace

// Example: "/a/./b//c/?x" loses "?x", then its last slash, then its leading one, and becomes the
// key "/a/b/c".
std::string asset_key_for(std::string_view request_path) {
  std::string_view path = request_path;
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  // Only one trailing slash goes. The empty component that "/a//" still ends with vanishes below.
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding happens after the query and fragment are cut, so those cuts see only the raw text.
  std::string decoded = desktop::percent_decode(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  // "", "/" and "//" all land here.
  if (rest.empty()) return "/index.html";

  // Rejoin the components: empty and "." components vanish, ".." stays a
  // component of its own, so it can only produce a key the table lacks.
  std::string key;
  size_t start = 0;
  // Using <= visits a final empty component too. The loop ends when start passes the end.
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  // Only empty or "." components, as in "/./", leave the key empty.
  return key.empty() ? "/" : key;
}

AssetTable::AssetTable(EmbeddedAssets assets, std::string ipc_origin)
    : shared_(std::make_shared<Shared>()) {
  for (const EmbeddedAsset& asset : assets.files) shared_->files.emplace(asset.path, asset);
  for (std::string_view hash : assets.global_script_hashes)
    shared_->script_hashes.emplace_back(hash);
  shared_->policy = content_security_policy(ipc_origin, shared_->script_hashes);
}

// Candidates are tried in order and the first present wins. With "/index.html" last, an unknown
// path gets the page whenever the table holds it.
std::optional<std::string> AssetTable::resolve(std::string_view request_path) const {
  std::string key = asset_key_for(request_path);
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (shared_->files.contains(candidate)) return candidate;
  }
  return std::nullopt;
}

base::Result<ServedAsset> AssetTable::serve(std::string_view request_path) const {
  std::optional<std::string> key = resolve(request_path);
  if (!key) return base::fail(fmt::format("asset not found: {}", request_path));
  // The lookup cannot miss: resolve returns only keys of `files`, which never change after
  // construction.
  const EmbeddedAsset& asset = shared_->files.find(*key)->second;

  ServedAsset served;
  served.path = *key;
  served.mime_type = std::string(asset.mime_type);
  {
    std::lock_guard lock(shared_->cache_mutex);
    if (auto it = shared_->cache.find(*key); it != shared_->cache.end()) served.body = it->second;
  }
  // The lock is not held while unpacking. Two threads may both unpack a file, but emplace keeps
  // the first body stored, and both answers share it.
  if (!served.body) {
    auto body = unpack(asset);
    if (!body) return base::fail(body.error());
    std::lock_guard lock(shared_->cache_mutex);
    served.body = shared_->cache.emplace(*key, std::move(*body)).first->second;
  }
  // This tests the resolved key, so "/" answered by "/index.html" carries the policy.
  if (key->ends_with(".html")) served.content_security_policy = shared_->policy;
  return served;
}

std::vector<std::string> AssetTable::paths() const {
  std::vector<std::string> out;
  for (const auto& [path, asset] : shared_->files) out.push_back(path);
  return out;
}

const std::vector<std::string>& AssetTable::global_script_hashes() const {
  return shared_->script_hashes;
}

const std::string& AssetTable::page_policy() const {
  return shared_->policy;
}

}  // namespace config
