#pragma once
// Whether the desktop is a Wayland session. The program reaches it through
// XWayland, whose root window holds only X11 programs: copies of it show
// native Wayland windows as black, and key grabs on it see keys only while an
// X11 window has the focus. Such a session is served through the desktop
// portals instead.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Screen;
class HotkeyService;
class Input;

// What the X server tells of itself.
struct XServerTraits {
  bool xwayland_extension = false;  // the server offers the XWAYLAND extension
  bool xwayland_outputs = false;    // its RandR outputs are named XWAYLAND…
};

struct SessionKind {
  bool wayland = false;
  std::string evidence;  // why, in words, for the start-up report
};

// The X server decides when it could be asked: a server that is not XWayland
// (an X.Org session, or a private Xvfb started from a Wayland desktop) is
// captured and grabbed as X11, whatever the environment says. Only without an
// answer from the server do WAYLAND_DISPLAY and XDG_SESSION_TYPE decide.
SessionKind classify_session(const std::optional<XServerTraits>& server,
                             std::string_view wayland_display, std::string_view session_type);

// The server named by DISPLAY asked over a connection of its own, and the
// process's environment. Asked afresh on every call.
SessionKind wayland_session();

// The X server named by DISPLAY; nullopt when it cannot be reached.
std::optional<XServerTraits> probe_x_server();

// In a Wayland session, puts the portal backends in place of the X11 ones
// that cannot see native windows, and marks the wheel as reaching X11
// programs only; elsewhere leaves all three as they are. Says on standard
// error what was chosen and what the user must know ("[capture]",
// "[shortcut]"). Call on the main thread, before the hotkeys are registered.
void adapt_to_session(std::shared_ptr<Screen>& screen, std::shared_ptr<HotkeyService>& hotkeys,
                      std::shared_ptr<Input>& input);

}  // namespace platform
