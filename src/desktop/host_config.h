#pragma once
// What the framework needs to know before the first window exists: the window
// definitions, how pages are served and which operations a page may call.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/types.h"

namespace desktop {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string url;  // a path of the embedded page, e.g. "index.html"
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  bool center = true;
  bool resizable = true;
  bool focus = true;
  bool visible = false;
  bool transparent = true;
  bool decorations = false;
  bool always_on_top = true;
  bool skip_taskbar = true;
  bool fullscreen = false;
  bool maximized = false;
  bool zoom_hotkeys = false;
};

// One answer of the asset server.
struct ServedAsset {
  std::string mime_type;
  std::string body;
  std::optional<std::string> content_security_policy;
};

struct HostConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSpec> windows;
  std::vector<uint8_t> icon_rgba;  // 32 x 32, 8-bit RGBA
  int icon_size = 32;

  // Serves a request path of our scheme.
  std::function<base::Result<ServedAsset>(std::string_view path)> serve_asset;
  // The permission check of a framework operation called by a page.
  std::function<base::Status(std::string_view op, bool local_origin, std::string_view label)>
      check_operation;
  // Scope check of the URL opener operation.
  std::function<base::Status(std::string_view url)> check_opener_url;
  bool devtools = false;
  bool automation = false;  // --automation given and compiled in
  // Web process extensions loaded into every page's process; empty for none.
  std::string web_extensions_dir;
};

// The custom scheme the pages are served from, and the origin of a page.
inline constexpr const char* kScheme = "lumvo";
inline constexpr const char* kOrigin = "lumvo://localhost";

}  // namespace desktop
