/*
 * Assembles the read-only application context from compiled-in constants and the embedded page's
 * assets. build_context checks the version text, the development URL, the updater settings, the
 * authority and the presence of index.html, in that order, and returns the first failure.
 * Context::window then finds a window definition by its label.
 */
#include "config/context.h"

#include <fmt/format.h>

#include "config/security_policy.h"
#include "config/updater_settings.h"

namespace config {

namespace {

// The development server must be a plain-HTTP address on this machine.
base::Status check_dev_url(std::string_view url) {
  constexpr std::string_view prefix = "http://localhost:";
  if (!url.starts_with(prefix)) return base::fail(fmt::format("invalid development URL {}", url));
  std::string_view rest = url.substr(prefix.size());
  size_t slash = rest.find('/');
  std::string_view port = rest.substr(0, slash);
  // A URL with no slash after the port fails, as does a port that is empty, longer than five
  // characters, non-numeric or above 65535; the length and digit checks come first, so stoul only
  // ever sees one to five digits.
  if (slash == std::string_view::npos || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string_view::npos ||
      std::stoul(std::string(port)) > 65535)
    return base::fail(fmt::format("invalid development URL {}", url));
  return {};
}

}  // namespace

const WindowConfig* Context::window(std::string_view label) const {
  for (const WindowConfig& w : windows) {
    // The first match wins, and the pointer stays valid only while windows is unchanged.
    if (w.label == label) return &w;
  }
  return nullptr;
}

base::Result<Context> build_context(const AssetTable& assets) {
  auto version = parse_version(kVersionText);
  if (!version) return base::fail(fmt::format("invalid package version {}", kVersionText));
  if (auto dev = check_dev_url(kDevUrl); !dev) return base::fail(dev.error());
  auto plugins = plugin_settings();
  if (!plugins) return base::fail(plugins.error());
  auto authority = Authority::build();
  if (!authority) return base::fail(authority.error());
  if (!assets.resolve("/index.html")) return base::fail("the embedded page has no index.html");

  return Context{
      .product_name = std::string(kProductName),
      .identifier = std::string(kIdentifier),
      .package = {std::string(kProductName), *version, std::string(kVersionText)},
      .windows = window_configs(),
      .ipc_origin = std::string(kIpcOrigin),
      .content_security_policy = content_security_policy(kIpcOrigin),
      .dev_url = std::string(kDevUrl),
      .frontend_dist = std::string(kFrontendDist),
      .plugin_settings = std::move(*plugins),
      .icon = window_icon(),
      .assets = assets,
      .authority = std::move(*authority),
  };
}

}  // namespace config
