#include "config/window_config.h"

namespace config {

namespace {

// What both windows share: hidden until the host reveals them, transparent and
// frameless because the page draws its own panel, above everything and with no
// taskbar button. Capture exclusion is applied by the host, not here.
WindowConfig common_window() {
  WindowConfig w;
  w.url = "index.html";
  w.create = true;
  w.x = std::nullopt;
  w.y = std::nullopt;
  w.center = true;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.fullscreen = false;
  w.maximized = false;
  w.focus = true;
  w.focusable = true;
  w.visible = false;
  w.transparent = true;
  w.decorations = false;
  w.shadow = false;
  w.always_on_top = true;
  w.always_on_bottom = false;
  w.skip_taskbar = true;
  w.visible_on_all_workspaces = false;
  w.content_protected = false;
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.general_autofill_enabled = true;
  w.incognito = false;
  w.zoom_hotkeys_enabled = false;
  w.browser_extensions_enabled = false;
  w.use_https_scheme = false;
  w.page_scripts_disabled = false;
  return w;
}

}  // namespace

std::vector<WindowConfig> window_configs() {
  // The overlay: 780 wide like the page's layout, shrinkable to its collapsed
  // 44-pixel bar, no upper limit.
  WindowConfig main = common_window();
  main.label = std::string(kMainWindowLabel);
  main.title = "Lumvo";
  main.width = 780;
  main.height = 512;
  main.min_width = 320;
  main.min_height = 44;
  main.max_width = std::nullopt;
  main.max_height = std::nullopt;
  main.resizable = true;

  // The settings window never changes size.
  WindowConfig settings = common_window();
  settings.label = std::string(kSettingsWindowLabel);
  settings.title = "Lumvo Settings";
  settings.width = 467;
  settings.height = 448;
  settings.min_width = 467;
  settings.min_height = 448;
  settings.max_width = 467;
  settings.max_height = 448;
  settings.resizable = false;

  return {std::move(main), std::move(settings)};
}

}  // namespace config
