// The updater's settings, and the test override of its endpoints (compiled
// into builds with service overrides only).

#include <fmt/format.h>

#include <cstdlib>

#include "desktop/plugins/updater.h"
#include "desktop/plugins/updater_base64.h"
#include "desktop/plugins/updater_semver.h"
#include "desktop/plugins/updater_url_rule.h"

namespace desktop::plugins::updater {

namespace {

#ifdef LUMVO_SERVICE_OVERRIDES_ON
// Strips only spaces and tabs from both ends; other whitespace stays.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}
#endif

// The override's URLs, nullopt when the variable is unset or blank, or when
// this build does not honour it.
base::Result<std::optional<std::vector<std::string>>> override_endpoints() {
#ifdef LUMVO_SERVICE_OVERRIDES_ON
  // The value is a comma-separated list in which blank items are skipped, so " a , ,b" yields "a"
  // and "b". Loopback http is accepted for these URLs.
  const char* value = std::getenv(kEndpointsOverrideVariable);
  if (!value || trim(value).empty()) return std::nullopt;
  std::vector<std::string> urls;
  std::string_view rest = value;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view url = trim(rest.substr(0, comma));
    if (!url.empty()) {
      if (!url_allowed(url, true))
        return base::fail(fmt::format("{} holds a URL the updater may not use: {}",
                                      kEndpointsOverrideVariable, url));
      urls.emplace_back(url);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // A value made only of commas yields an empty list rather than nullopt, so updater_config then
  // fails with "no endpoints".
  return urls;
#else
  return std::nullopt;
#endif
}

}  // namespace

// Checks the running version, the pubkey and the endpoints in that order, and fails at the first
// problem. For the pubkey, only its decodability as base64 is checked here; its minisign format is
// checked at install time.
base::Result<UpdaterConfig> updater_config(const nlohmann::ordered_json& plugin_settings,
                                           std::string current_version) {
  if (!parse_semver(current_version))
    return base::fail(
        fmt::format("the running version is not a semantic version: {}", current_version));
  if (!plugin_settings.is_object()) return base::fail("the updater settings are not an object");

  UpdaterConfig config;
  config.current_version = std::move(current_version);

  auto pubkey = plugin_settings.find("pubkey");
  if (pubkey == plugin_settings.end() || !pubkey->is_string() ||
      !decode_base64(pubkey->get<std::string>()))
    return base::fail("the updater settings have no valid pubkey");
  config.pubkey_base64 = pubkey->get<std::string>();

  auto overridden = override_endpoints();
  if (!overridden) return base::fail(overridden.error());
  if (*overridden) {
    config.endpoints = std::move(**overridden);
    // The override also turns on loopback http for every later fetch of the run, including the
    // release download.
    config.allow_loopback_http = true;
  } else {
    auto endpoints = plugin_settings.find("endpoints");
    if (endpoints == plugin_settings.end() || !endpoints->is_array())
      return base::fail("the updater settings have no endpoints list");
    for (const auto& url : *endpoints) {
      // One bad entry rejects the whole list; endpoints from the settings never allow plain http.
      if (!url.is_string() || !url_allowed(url.get<std::string>(), false))
        return base::fail(fmt::format("invalid updater endpoint: {}", url.dump()));
      config.endpoints.push_back(url.get<std::string>());
    }
  }
  if (config.endpoints.empty()) return base::fail("the updater has no endpoints");
  return config;
}

}  // namespace desktop::plugins::updater
