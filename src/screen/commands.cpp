#include "screen/commands.h"

#include "screen/text_recognition.h"

namespace screen {
namespace {

// Sets the window's pointer behaviour from the click-through flag. The flag's
// lock is not held across the window call: that call waits for the main
// thread, where the click-through hotkey may be waiting for the same lock.
// Instead the flag is read again after the call, so a change made by the
// hotkey meanwhile is applied rather than overwritten.
void restore_pointer_behaviour(desktop::Window& window, app::OverlayState& state) {
  bool applied = state.click_through.get();
  for (int attempt = 0; attempt < 4; ++attempt) {
    (void)window.set_ignore_cursor_events(applied);
    const bool now = state.click_through.get();
    if (now == applied) return;
    applied = now;
  }
}

std::optional<ScreenRect> window_rect(desktop::Window& window) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (!position || !size) return std::nullopt;
  return ScreenRect{position->x, position->y, size->width, size->height};
}

template <class Worker>
auto with_pointer_passing_through(desktop::Window& window, app::OverlayState& state,
                                  Worker&& worker) {
  const auto centre = window_centre_point(window);
  const auto overlay = window_rect(window);
  (void)window.set_ignore_cursor_events(true);
  auto result = worker(centre, overlay);
  restore_pointer_behaviour(window, state);
  return result;
}

}  // namespace

base::Result<std::string> capture_screen(desktop::Window& window, platform::Screen& screen) {
  const auto centre = window_centre_point(window);
  return capture_monitor_at(screen, centre.x, centre.y);
}

base::Result<std::vector<std::string>> capture_screen_all(platform::Screen& screen) {
  return capture_all_monitors(screen);
}

base::Result<std::string> ocr_screen(desktop::Window& window, platform::Screen& screen,
                                     platform::OcrEngine& engine) {
  const auto centre = window_centre_point(window);
  return ocr_monitor_at(screen, engine, centre.x, centre.y);
}

base::Result<std::string> ocr_screen_all(platform::Screen& screen, platform::OcrEngine& engine) {
  return ocr_all_monitors(screen, engine);
}

base::Result<std::vector<std::string>> capture_screen_scroll(
    desktop::Window& window, app::OverlayState& state, uint32_t frames, platform::Screen& screen,
    platform::Input& input, const Sleep& sleep) {
  return with_pointer_passing_through(
      window, state, [&](desktop::PhysicalPosition centre, std::optional<ScreenRect> overlay) {
        return capture_scroll(screen, input, centre.x, centre.y, frames, sleep, overlay);
      });
}

base::Result<std::string> ocr_screen_scroll(desktop::Window& window, app::OverlayState& state,
                                            uint32_t frames, platform::Screen& screen,
                                            platform::Input& input, platform::OcrEngine& engine,
                                            const Sleep& sleep) {
  return with_pointer_passing_through(
      window, state, [&](desktop::PhysicalPosition centre, std::optional<ScreenRect> overlay) {
        return ocr_scroll(screen, input, engine, centre.x, centre.y, frames, sleep, overlay);
      });
}

}  // namespace screen
