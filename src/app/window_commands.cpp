/*
 * Commands that reveal the overlay window "main", move the settings window beside it or park it
 * off-screen, flip fullscreen, and quit. Both reveal paths claim the shared main_revealed flag by
 * atomic exchange, so whichever runs first shows the window and the other returns. placement_input
 * reads the geometry and yields nothing if any read fails, and place_settings_window turns that
 * input into a position.
 */
#include "app/window_commands.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/capture_protection.h"
#include "app/click_through.h"
#include "app/history_checkpoint.h"

namespace app {
namespace {

// Positions are computed in 64 bits so that extreme sizes cannot overflow,
// and brought back into the signed 32-bit range of the window system.
int32_t to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

void reveal_main(desktop::App& app) {
  // Only the first caller gets past this; if "main" is then missing, the flag stays set and no
  // reveal happens.
  if (overlay_globals().main_revealed.exchange(true)) return;
  auto main = app.get_window("main");
  if (!main) return;
  const bool protect = protection_on(app);
  // With protection on, exclusion runs before showing and again after focusing, and then the burst
  // repeats it.
  if (protect) exclude_if_protected(app, *main);
  (void)main->show();
  (void)main->set_focus();
  if (!protect) return;
  exclude_if_protected(app, *main);
  start_protect_burst(app, std::move(main));
}

void reveal_fallback(desktop::App& app) {
  if (overlay_globals().main_revealed.exchange(true)) return;
  auto main = app.get_window("main");
  if (!main) return;
  exclude_if_protected(app, *main);
  (void)main->show();
}

void start_reveal_fallback(desktop::App& app) {
  app.post_after(kRevealFallbackDelay, [&app] { reveal_fallback(app); });
}

desktop::PhysicalPosition place_settings_window(const std::optional<PlacementInput>& input) {
  if (!input) return kFallbackSettingsPosition;
  const int64_t mx = input->main_position.x, my = input->main_position.y;
  const int64_t mw = input->main_size.width, mh = input->main_size.height;
  const int64_t sw = input->settings_size.width, sh = input->settings_size.height;
  if (!input->monitor) return {to_int32(mx + mw + kSettingsGap), to_int32(my)};

  const auto& monitor = *input->monitor;
  const int64_t left = monitor.position.x, top = monitor.position.y;
  const int64_t right = left + monitor.size.width, bottom = top + monitor.size.height;
  // y0 and x0 are main's top and left, kept on the monitor with room left for the settings window,
  // and never past the monitor's top or left edge.
  const int64_t y0 = std::min(std::max(bottom - sh, top), std::max(my, top));
  const int64_t x0 = std::min(std::max(mx, left), std::max(right - sw, left));

  // Example: with a 1920x1080 monitor at 0,0, main at (100,100) with size 400x300, and settings at
  // 300x200, the sum 100+400+16+300=816 fits, so the result is (516,100).
  if (mx + mw + kSettingsGap + sw <= right) return {to_int32(mx + mw + kSettingsGap), to_int32(y0)};
  if (mx - sw - kSettingsGap >= left) return {to_int32(mx - sw - kSettingsGap), to_int32(y0)};
  if (my + mh + kSettingsGap + sh <= bottom)
    return {to_int32(x0), to_int32(my + mh + kSettingsGap)};
  if (my - sh - kSettingsGap >= top) return {to_int32(x0), to_int32(my - sh - kSettingsGap)};
  // When no side fits, the window goes right of main, clamped onto the monitor, and may overlap
  // main.
  return {to_int32(std::min(std::max(mx + mw + kSettingsGap, left), std::max(right - sw, left))),
          to_int32(y0)};
}

std::optional<PlacementInput> placement_input(desktop::App& app, desktop::Window& settings) {
  auto main = app.get_window("main");
  if (!main) return std::nullopt;
  auto position = main->outer_position();
  auto size = main->outer_size();
  auto settings_size = settings.outer_size();
  if (!position || !size || !settings_size) return std::nullopt;
  PlacementInput input{*position, *size, *settings_size, std::nullopt};
  if (auto monitor = main->current_monitor()) input.monitor = *monitor;
  return input;
}

base::Status open_settings_window(desktop::App& app) {
  auto settings = app.get_window("settings");
  if (!settings) return base::fail(kSettingsMissing);
  (void)settings->set_position(place_settings_window(placement_input(app, *settings)));
  (void)settings->set_focus();
  exclude_if_protected(app, *settings);
  return {};
}

void close_settings_window(desktop::App& app) {
  if (auto settings = app.get_window("settings")) (void)settings->set_position(kParkedPosition);
}

base::Status toggle_fullscreen(desktop::App& app, desktop::Window& window, OverlayState& state) {
  // The flag is flipped before the window is asked, so a failed switch keeps the new value.
  const bool fullscreen = state.fullscreen.toggle();
  if (auto switched = window.set_fullscreen(fullscreen); !switched)
    return base::fail(switched.error());
  exclude_if_protected(app, window);
  return {};
}

void quit_app(desktop::App& app) {
  // On refusal, history is checkpointed and all C streams are flushed, since _Exit skips stream
  // buffers, destructors and atexit handlers.
  if (app.request_exit(0)) return;
  checkpoint_history_for_exit(app);
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace app
