#pragma once
// The page's files as packed into the program at build time: Brotli-compressed
// bytes per request path, with the hashes of its script files for the
// content-security policy.

#include <cstddef>
#include <span>
#include <string_view>

namespace config {

struct EmbeddedAsset {
  std::string_view path;  // request path, beginning with "/"
  std::span<const unsigned char> compressed;
  std::size_t unpacked_size = 0;
  std::string_view mime_type;
};

struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;
  // "'sha256-<base64>'" of every unpacked script file, applied to every page.
  std::span<const std::string_view> global_script_hashes;
};

// Defined by the generated table (target lumvo_config_assets).
EmbeddedAssets embedded_assets();

}  // namespace config
