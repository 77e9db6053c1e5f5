#pragma once
// Click-through mode: the overlay lets the pointer fall through to the
// windows beneath it, except along a strip at its top edge (its title bar),
// which the pointer hook keeps clickable so the overlay can still be dragged
// and click-through switched off again.

#include <atomic>
#include <cstdint>
#include <optional>

#include "app/overlay_state.h"
#include "desktop/app.h"
#include "desktop/window.h"
#include "platform/pointer_watch.h"

namespace app {

inline constexpr int32_t kDefaultDragStripHeight = 48;
inline constexpr const char* kClickThroughChangedEvent = "click-through-changed";

// The process-wide values the pointer hook and the reveal share. They are
// atomics because the pointer hook runs on the watcher's thread. The mode
// itself is `OverlayState::click_through`, which the hook reads there too.
struct OverlayGlobals {
  std::atomic<desktop::NativeHandle> main_hwnd{0};                  // MAIN_HWND
  std::atomic<int32_t> drag_strip_height{kDefaultDragStripHeight};  // DRAG_STRIP_HEIGHT
  std::atomic<bool> main_revealed{false};                           // MAIN_REVEALED
};

OverlayGlobals& overlay_globals();
// Back to the values at process start; for tests only.
void reset_overlay_globals_for_testing();

// 48 pixels times the scale factor, rounded half away from zero and clamped
// to 32 bits; 0 when the product is not a number, 48 when the scale is
// unknown.
int32_t drag_strip_height(std::optional<double> scale);

// Whether (x, y) lies in the strip of a window with that outer rectangle: all
// four bounds inclusive (the right edge counts as inside), the bottom of the
// window plays no part, and top + strip saturates instead of wrapping.
bool in_drag_strip(int32_t x, int32_t y, const platform::PointerTarget& window,
                   int32_t strip_height);

// The pointer hook, called by the watcher for every pointer move. While
// `state.click_through` is on it makes the overlay take the pointer inside
// the strip and ignore it outside, writing the input region only when it has
// to change.
void click_through_mouse_hook(const OverlayState& state, platform::PointerWatch& watch, int32_t x,
                              int32_t y);

// The `set_click_through` command and the Ctrl+Shift+X hotkey, on the main
// thread: stores the mode, switches the window's pointer handling and tells
// both pages. Window and emission failures are ignored; the reply is always
// null.
void set_click_through(desktop::App& app, desktop::Window& window, OverlayState& state,
                       bool enabled);

// Records the overlay's native window and strip height, once, at setup.
void record_overlay(desktop::App& app);

// Starts the pointer watcher with the hook over the managed `OverlayState`,
// tracking the recorded overlay (so call it after `record_overlay`); failures
// are ignored.
void install_pointer_hook(desktop::App& app);

}  // namespace app
