#include "app/screen_commands.h"

#include "screen/monitor_capture.h"
#include "screen/text_recognition.h"

namespace app {
namespace {

std::optional<screen::ScreenRect> window_rect(desktop::Window& window) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (!position || !size) return std::nullopt;
  return screen::ScreenRect{position->x, position->y, size->width, size->height};
}

// The window lets the pointer through while `worker` scrolls beneath it; then
// the main thread, which owns the click-through flag and is where the hotkey
// switches it, gives the window the pointer behaviour the flag says. A
// switch made during the scroll is therefore kept rather than overwritten.
template <class Worker>
auto with_pointer_passing_through(desktop::App& app, const std::shared_ptr<desktop::Window>& window,
                                  const std::shared_ptr<const OverlayState>& state,
                                  Worker&& worker) {
  const auto centre = screen::window_centre_point(*window);
  const auto overlay = window_rect(*window);
  (void)window->set_ignore_cursor_events(true);
  auto result = worker(centre, overlay);
  app.post([window, state] { (void)window->set_ignore_cursor_events(state->click_through.get()); });
  return result;
}

}  // namespace

base::Result<std::string> capture_screen(desktop::Window& window, platform::Screen& screen) {
  const auto centre = screen::window_centre_point(window);
  return screen::capture_monitor_at(screen, centre.x, centre.y);
}

base::Result<std::string> ocr_screen(desktop::Window& window, platform::Screen& screen,
                                     platform::OcrEngine& engine) {
  const auto centre = screen::window_centre_point(window);
  return screen::ocr_monitor_at(screen, engine, centre.x, centre.y);
}

base::Result<std::vector<std::string>> capture_screen_scroll(
    desktop::App& app, const std::shared_ptr<desktop::Window>& window,
    const std::shared_ptr<const OverlayState>& state, uint32_t frames, platform::Screen& screen,
    platform::Input& input, const screen::Sleep& sleep) {
  return with_pointer_passing_through(
      app, window, state,
      [&](desktop::PhysicalPosition centre, std::optional<screen::ScreenRect> overlay) {
        return screen::capture_scroll(screen, input, centre.x, centre.y, frames, sleep, overlay);
      });
}

base::Result<std::string> ocr_screen_scroll(desktop::App& app,
                                            const std::shared_ptr<desktop::Window>& window,
                                            const std::shared_ptr<const OverlayState>& state,
                                            uint32_t frames, platform::Screen& screen,
                                            platform::Input& input, platform::OcrEngine& engine,
                                            const screen::Sleep& sleep) {
  return with_pointer_passing_through(
      app, window, state,
      [&](desktop::PhysicalPosition centre, std::optional<screen::ScreenRect> overlay) {
        return screen::ocr_scroll(screen, input, engine, centre.x, centre.y, frames, sleep,
                                  overlay);
      });
}

}  // namespace app
