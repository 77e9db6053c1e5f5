#include "config/updater_settings.h"

#include <fmt/format.h>

namespace config {

namespace {

bool is_base64_text(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || !(alnum || c == '+' || c == '/')) {
      return false;
    }
  }
  return padding <= 2;
}

}  // namespace

desktop::Result<nlohmann::ordered_json> plugin_settings() {
  nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
  for (std::string_view url : kUpdateEndpoints) {
    if (!url.starts_with("https://") || !url.ends_with(kUpdateManifestPath) ||
        url.find('?') != std::string_view::npos) {
      return desktop::fail(fmt::format("invalid updater endpoint: {}", url));
    }
    endpoints.push_back(url);
  }
  if (!is_base64_text(kUpdaterPublicKey)) return desktop::fail("invalid updater public key");

  nlohmann::ordered_json updater;
  updater["endpoints"] = std::move(endpoints);
  updater["pubkey"] = kUpdaterPublicKey;
  updater["windows"] = {{"installMode", "passive"}};
  nlohmann::ordered_json settings;
  settings["updater"] = std::move(updater);
  return settings;
}

}  // namespace config
