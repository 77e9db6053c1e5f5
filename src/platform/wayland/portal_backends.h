#pragma once
// Backends for Wayland sessions, through the desktop portals: screen copies
// from org.freedesktop.portal.Screenshot and global hotkeys from
// org.freedesktop.portal.GlobalShortcuts.

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/hotkeys.h"
#include "platform/screen.h"

namespace platform {

// Monitors as `layout` lists them (XWayland's RandR outputs); each capture
// asks the Screenshot portal, without a dialog, for the whole desktop and
// cuts the monitor out of it. A capture fails with a text saying why when no
// portal answers or the desktop refuses; it never answers a blank image.
std::shared_ptr<Screen> portal_screen(std::shared_ptr<Screen> layout);

// The GlobalShortcuts portal's service, with a session of its own; the
// reason as text when the portal does not offer the interface (GNOME's
// backend does not) or the session cannot be made. Must be created and used
// on the main thread: the desktop's key presses arrive in its main loop.
std::expected<std::shared_ptr<HotkeyService>, std::string> portal_hotkey_service();

// The part of `desktop` (a screenshot of all of `layout`, in the compositor's
// pixels, which may be more than the layout's when outputs are scaled) that
// shows `monitor`.
std::expected<RgbaImage, std::string> crop_to_monitor(const RgbaImage& desktop,
                                                      const std::vector<desktop::Monitor>& layout,
                                                      const desktop::Monitor& monitor);

}  // namespace platform
