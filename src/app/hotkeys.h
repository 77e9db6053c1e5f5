#pragma once
// The five global hotkeys: Ctrl+Shift with Space, X, S, C and Q. Three only
// tell the pages what the user asked for; X switches click-through and Q
// ends the program.

#include <array>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "platform/hotkeys.h"

namespace app {

inline constexpr uint32_t kOverlayModifiers = platform::kControl | platform::kShift;

// In registration order: Space, X, S, C, Q.
const std::array<platform::Hotkey, 5>& overlay_hotkeys();

// Makes `on_global_shortcut` the handler of the hotkey service.
void install_hotkey_handler(desktop::App& app);

// Registers the five in order, going on after a failure; returns the service's
// error text of every hotkey that could not be registered.
std::vector<std::string> register_hotkeys(desktop::App& app);

// The hotkey handler, on the main thread: acts on presses only, and only
// while "main" exists.
void on_global_shortcut(desktop::App& app, const platform::Hotkey& hotkey,
                        platform::HotkeyState state);

}  // namespace app
