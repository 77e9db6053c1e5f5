#pragma once
// Settings handed to the updater plugin: where release manifests live and the
// key every downloaded update must be signed with.

#include <array>
#include <string_view>

#include "desktop/types.h"

namespace config {

inline constexpr std::string_view kUpdateManifestPath = "/updates/latest.json";

inline constexpr std::array<std::string_view, 2> kUpdateEndpoints = {
    "https://api.lumvo.app/updates/latest.json",
    "https://updates.lumvo.app/updates/latest.json",
};

// The public half of the release signing key, as base64 of the two-line
// minisign key file the build setting LUMVO_RELEASE_KEY_FILE names
// (release_key.pub beside this file unless a build names another; see
// docs/RELEASES.md). The secret half stays with whoever signs releases and is
// never part of the source tree.
std::string_view updater_public_key();

// {"updater": {"endpoints": […], "pubkey": "…", "windows": {"installMode": "passive"}}},
// keys in that order; no other plugin has settings.
base::Result<nlohmann::ordered_json> plugin_settings();

}  // namespace config
