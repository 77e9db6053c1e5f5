#pragma once
// The framework's updater on Linux: reads a release manifest from the
// configured endpoints, offers a newer release as an update record, and
// installs the signed release executable over the running one.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/types.h"

namespace desktop::plugins::updater {

// Test-only override of the manifest endpoints: a comma-separated list of
// URLs that replaces the configured ones. Besides https, it accepts plain
// http to 127.0.0.1 or localhost (manifests and downloads alike), so tests
// can serve releases from a local server. Nothing else may use http. Release
// builds (without service overrides) never read it.
inline constexpr const char* kEndpointsOverrideVariable = "LUMVO_UPDATE_ENDPOINTS";

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey_base64;  // base64 of the minisign public-key file
  std::string current_version;
  std::string platform = "linux-x86_64";
  // Set only when the endpoints come from the override.
  bool allow_loopback_http = false;
  // An endpoint or download that stalls this long fails and the next is tried.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(30);
};

// The updater's configuration from its plugin settings ({"endpoints": […],
// "pubkey": "…", …}) and the running version; applies the override.
base::Result<UpdaterConfig> updater_config(const nlohmann::ordered_json& plugin_settings,
                                           std::string current_version);

// The update record {version, current_version, notes, pub_date, url,
// signature} when the first endpoint with a valid manifest offers a newer
// release for this platform, null when it does not.
base::Result<Json> check_for_update(const UpdaterConfig& config);

// Downloads the record's release next to `target_executable`, verifies its
// signature and, only when it verifies, renames it over the target.
base::Status download_and_install(const UpdaterConfig& config, const Json& update,
                                  const std::filesystem::path& target_executable);

// Checks a minisign signature file (prehashed "ED" or legacy "Ed") over
// `data`, including its trusted comment, against a public-key file.
base::Status verify_minisign(std::string_view data, std::string_view signature_file_text,
                             std::string_view public_key_file_text);

// Removes the staged downloads that runs which ended mid-download left in
// `folder` (the running executable's): regular files of ours named like a
// staged file and not locked by a run still writing them. Symbolic links and
// anything else are left alone. Answers a text for each one that could not
// be removed.
std::vector<std::string> remove_stale_downloads(const std::filesystem::path& folder);

}  // namespace desktop::plugins::updater
