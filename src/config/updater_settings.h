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

// The public half of the release signing key (release_key.pub beside this
// file), as base64 of the two-line key file. The secret half stays with
// whoever signs releases and is never part of the source tree.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDRFNjA4MEVCOUIxMzFBMkYKUldRdkdoT2I2NEJnVG"
    "14L0ZtMFFHNStnZGpZS1RRUmJQMzNyU29qNHRDRlJkL09BcGRpOWZhUWUK";

// {"updater": {"endpoints": […], "pubkey": "…", "windows": {"installMode": "passive"}}},
// keys in that order; no other plugin has settings.
desktop::Result<nlohmann::ordered_json> plugin_settings();

}  // namespace config
