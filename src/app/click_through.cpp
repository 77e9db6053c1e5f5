#include "app/click_through.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/services.h"

namespace app {
namespace {

OverlayGlobals globals;

constexpr double kInt32Min = std::numeric_limits<int32_t>::min();
constexpr double kInt32Max = std::numeric_limits<int32_t>::max();

}  // namespace

OverlayGlobals& overlay_globals() {
  return globals;
}

void reset_overlay_globals_for_testing() {
  globals.main_hwnd = 0;
  globals.drag_strip_height = kDefaultDragStripHeight;
  globals.click_through = false;
  globals.main_revealed = false;
}

int32_t drag_strip_height(std::optional<double> scale) {
  if (!scale) return kDefaultDragStripHeight;
  const double height = kDefaultDragStripHeight * *scale;
  if (std::isnan(height)) return 0;
  // std::round rounds halves away from zero.
  return static_cast<int32_t>(std::clamp(std::round(height), kInt32Min, kInt32Max));
}

bool in_drag_strip(int32_t x, int32_t y, const platform::PointerTarget& window,
                   int32_t strip_height) {
  const int64_t strip_bottom =
      std::clamp<int64_t>(int64_t{window.top} + strip_height, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
  return window.left <= x && x <= window.right && window.top <= y && y <= strip_bottom;
}

void click_through_mouse_hook(platform::PointerWatch& watch, int32_t x, int32_t y) {
  // Idle unless click-through is on: one relaxed flag test per move.
  if (!globals.click_through.load(std::memory_order_relaxed)) return;
  const desktop::NativeHandle overlay = globals.main_hwnd.load(std::memory_order_relaxed);
  if (overlay == 0) return;
  auto target = watch.target(overlay);
  if (!target) return;
  const bool in_strip = in_drag_strip(x, y, *target, globals.drag_strip_height.load());
  if (in_strip == !target->ignores_pointer) return;
  (void)watch.set_ignores_pointer(overlay, !in_strip);
}

void apply_click_through(desktop::App& app, desktop::Window& window, bool enabled) {
  globals.click_through = enabled;
  // The hook has nothing to do while click-through is off: stop watching.
  if (auto services = app.state().get<Services>(); services && services->pointer)
    services->pointer->set_watching(enabled);
  (void)window.set_ignore_cursor_events(enabled);
  (void)app.emit(kClickThroughChangedEvent, desktop::Json(enabled));
}

void set_click_through(desktop::App& app, desktop::Window& window, OverlayState& state,
                       bool enabled) {
  state.click_through.set(enabled);
  apply_click_through(app, window, enabled);
}

void record_overlay(desktop::App& app) {
  auto main = app.get_window("main");
  if (!main) return;
  if (auto handle = main->native_handle()) globals.main_hwnd = *handle;
  auto scale = main->scale_factor();
  globals.drag_strip_height =
      drag_strip_height(scale ? std::optional<double>(*scale) : std::nullopt);
}

void install_pointer_hook(desktop::App& app) {
  auto services = app.state().get<Services>();
  if (!services || !services->pointer) return;
  // The watcher lives as long as the services, which outlive every move.
  platform::PointerWatch* watch = services->pointer.get();
  watch->track_window(globals.main_hwnd.load());
  watch->set_watching(globals.click_through.load());
  (void)watch->start([watch](int32_t x, int32_t y) { click_through_mouse_hook(*watch, x, y); });
}

}  // namespace app
