#pragma once
// The commands that show and arrange the two windows. Neither window is ever
// hidden: the overlay is shown once, and the settings window, shown off-screen
// at setup, is only moved next to the overlay and parked again.

#include <chrono>
#include <optional>

#include "app/overlay_state.h"
#include "desktop/app.h"
#include "desktop/window.h"

namespace app {

inline constexpr desktop::PhysicalPosition kParkedPosition{-32000, -32000};
inline constexpr desktop::PhysicalPosition kFallbackSettingsPosition{120, 120};
inline constexpr int32_t kSettingsGap = 16;
inline constexpr std::chrono::milliseconds kRevealFallbackDelay{2500};
inline constexpr const char* kSettingsMissing = "settings window missing";

// `reveal_main`: the first reveal shows "main" with the focus, excluding it
// from capture before and after, and starts the burst of re-exclusions.
void reveal_main(desktop::App& app);

// What the fallback does when its delay is over: the first reveal shows
// "main" without the focus and without a burst. Main thread.
void reveal_fallback(desktop::App& app);
// Sets the timer that runs `reveal_fallback` on the main thread 2.5 s from now.
void start_reveal_fallback(desktop::App& app);

// What the placement of the settings window depends on; all physical pixels.
struct PlacementInput {
  desktop::PhysicalPosition main_position;
  desktop::PhysicalSize main_size;
  desktop::PhysicalSize settings_size;
  std::optional<desktop::Monitor> monitor;  // none found, or the question failed
};

// Where the settings window goes beside the overlay: right, left, below or
// above it on the overlay's monitor (the full monitor rectangle), 16 pixels
// apart. Without an input (no "main", or a size or position unreadable):
// (120, 120).
desktop::PhysicalPosition place_settings_window(const std::optional<PlacementInput>& input);
// Reads the input from "main" and `settings`.
std::optional<PlacementInput> placement_input(desktop::App& app, desktop::Window& settings);

// `open_settings_window`: moves "settings" beside the overlay and focuses it.
base::Status open_settings_window(desktop::App& app);
// `close_settings_window`: parks "settings" off-screen again.
void close_settings_window(desktop::App& app);
// `toggle_fullscreen`: flips the requested fullscreen state of `window`; the
// flag keeps its new value even when the switch fails.
base::Status toggle_fullscreen(desktop::App& app, desktop::Window& window, OverlayState& state);
// `quit_app`: ends the event loop with code 0, or the process at once when
// the loop cannot be asked.
void quit_app(desktop::App& app);

}  // namespace app
