#include "app/hotkeys.h"

#include "app/click_through.h"
#include "app/overlay_state.h"
#include "app/window_commands.h"
#include "platform/system_services.h"

namespace app {

const std::array<platform::Hotkey, 5>& overlay_hotkeys() {
  static const std::array<platform::Hotkey, 5> hotkeys = {{
      {kOverlayModifiers, "Space", "Listen to the computer's sound on or off"},
      {kOverlayModifiers, "X", "Click-through on or off"},
      {kOverlayModifiers, "S", "Read the screen"},
      {kOverlayModifiers, "C", "Continuous screen reading on or off"},
      {kOverlayModifiers, "Q", "Quit Lumvo"},
  }};
  return hotkeys;
}

void install_hotkey_handler(desktop::App& app) {
  auto services = app.state().get<platform::SystemServices>();
  if (!services) return;
  services->hotkeys->set_handler(
      [&app](const platform::Hotkey& hotkey, platform::HotkeyState state) {
        on_global_shortcut(app, hotkey, state);
      });
}

std::vector<std::string> register_hotkeys(desktop::App& app) {
  std::vector<std::string> failures;
  auto services = app.state().get<platform::SystemServices>();
  auto hotkeys = services ? services->hotkeys : platform::null_hotkey_service();
  const auto& wanted = overlay_hotkeys();
  for (const auto& done : hotkeys->register_hotkeys({wanted.begin(), wanted.end()}))
    if (!done) failures.push_back(done.error());
  return failures;
}

void on_global_shortcut(desktop::App& app, const platform::Hotkey& hotkey,
                        platform::HotkeyState state) {
  if (state != platform::HotkeyState::Pressed) return;
  auto main = app.get_window("main");
  if (!main) return;
  if (hotkey.modifiers != kOverlayModifiers) return;

  if (hotkey.key == "Space") {
    (void)app.emit("toggle-listen-requested", nullptr);
  } else if (hotkey.key == "S") {
    (void)app.emit("screen-capture-requested", nullptr);
  } else if (hotkey.key == "C") {
    (void)app.emit("toggle-continuous-requested", nullptr);
  } else if (hotkey.key == "X") {
    auto overlay = app.state().get<OverlayState>();
    if (!overlay) return;
    // The flag is the main thread's, as is this handler: no reader elsewhere
    // can see it ahead of the window.
    set_click_through(app, *main, *overlay, !overlay->click_through.get());
  } else if (hotkey.key == "Q") {
    quit_app(app);
  }
}

}  // namespace app
