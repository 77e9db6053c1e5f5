#pragma once
// Answers the web view's requests for the page from the embedded files.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/embedded_assets.h"
#include "desktop/types.h"

namespace config {

struct ServedAsset {
  std::string path;  // the table key that answered
  std::string mime_type;
  std::shared_ptr<const std::string> body;  // unpacked bytes
  // The Content-Security-Policy header value, for ".html" files only.
  std::optional<std::string> content_security_policy;
};

class AssetTable {
 public:
  // `ipc_origin` closes connect-src of the policy attached to pages.
  AssetTable(EmbeddedAssets assets, std::string ipc_origin);

  // Looks a URI path up ("/", "/assets/x.js", …): one trailing "/" dropped,
  // percent-decoded, components rejoined; then the path itself, path +
  // ".html", path + "/index.html" and finally "/index.html". A query or
  // fragment, if the caller left one on, is ignored. Unpacked files are cached.
  base::Result<ServedAsset> serve(std::string_view request_path) const;

  // The table key a request path resolves to, without unpacking anything.
  std::optional<std::string> resolve(std::string_view request_path) const;

  std::vector<std::string> paths() const;
  const std::vector<std::string>& global_script_hashes() const;
  // The policy pages carry: the base policy with the global script hashes.
  const std::string& page_policy() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // copies share one cache
};

// The page packed into this program, under our own origin. Defined in
// lumvo_config_assets.
AssetTable embedded_asset_table();

// The key for a request path before any fallback; exposed for tests.
std::string asset_key_for(std::string_view request_path);

}  // namespace config
