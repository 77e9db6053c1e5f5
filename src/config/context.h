#pragma once
// The application context: everything the framework needs before the first
// window exists, compiled into the program and read-only once built.

#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/capability.h"
#include "config/identity.h"
#include "config/version.h"
#include "config/window_config.h"
#include "config/window_icon.h"
#include "desktop/types.h"

namespace config {

struct PackageInfo {
  std::string name;  // the product name
  Version version;
  std::string version_text;
};

struct Context {
  std::string product_name;
  std::string identifier;  // also the name of the per-user data folder
  PackageInfo package;
  std::vector<WindowConfig> windows;  // "main", then "settings"
  std::string ipc_origin;
  std::string content_security_policy;  // without script hashes
  std::string dev_url;
  std::string frontend_dist;
  nlohmann::ordered_json plugin_settings;  // {"updater": {…}}
  WindowIcon icon;
  AssetTable assets;
  Authority authority;

  // The definition with that label, or null.
  const WindowConfig* window(std::string_view label) const;
};

// Builds the context around the embedded page. Reads no file and has no side
// effect; an error means a malformed constant (start-up ends with code 101).
base::Result<Context> build_context(const AssetTable& assets);

}  // namespace config
