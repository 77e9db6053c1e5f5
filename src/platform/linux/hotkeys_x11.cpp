// Global hotkeys on X11: a passive key grab on the root window of the
// toolkit's own display for each combination, repeated for every Caps Lock /
// Num Lock state so the locks do not disable the hotkey. The grabs run inside
// the toolkit's error trap (BadAccess: another client holds the combination)
// and the key events come through a filter on the root window, so they are
// handled in the toolkit's main loop on the main thread.

// Before Xlib, whose Status macro would clash with the result type.
#include "platform/linux/backends.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <fmt/format.h>
#include <array>
#include <cctype>
#include <vector>

namespace platform {
namespace {

constexpr unsigned kModifierBits =
    ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask | LockMask;

unsigned find_num_lock_mask(Display* display) {
  unsigned mask = 0;
  KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (!map) return Mod2Mask;
  for (int modifier = 0; modifier < 8 && num_lock; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
  XFreeModifiermap(map);
  return mask ? mask : Mod2Mask;
}

KeySym keysym_for(const std::string& key) {
  if (key == "Space") return XK_space;
  if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    std::string lower(1, static_cast<char>(std::tolower(static_cast<unsigned char>(key[0]))));
    return XStringToKeysym(lower.c_str());
  }
  return XStringToKeysym(key.c_str());
}

unsigned x_modifiers(uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kShift) mask |= ShiftMask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kSuper) mask |= Mod4Mask;
  return mask;
}

class X11HotkeyService : public HotkeyService {
 public:
  ~X11HotkeyService() override {
    if (!display_) return;
    gdk_window_remove_filter(root_window_, &X11HotkeyService::filter, this);
    gdk_x11_display_error_trap_push(gdk_display_);
    for (const auto& grab : grabs_) ungrab(grab.keycode, grab.modifiers);
    // Waits for the server, so the combinations are free when this returns.
    [[maybe_unused]] int ignored = gdk_x11_display_error_trap_pop(gdk_display_);
  }

  void set_handler(Handler handler) override { handler_ = std::move(handler); }

  std::expected<void, std::string> register_hotkey(const Hotkey& hotkey) override {
    if (auto attached = attach(); !attached) return attached;
    const std::string text = hotkey_text(hotkey);
    KeySym sym = keysym_for(hotkey.key);
    if (sym == NoSymbol) return std::unexpected(fmt::format("unknown key in {}", text));
    KeyCode keycode = XKeysymToKeycode(display_, sym);
    if (keycode == 0) return std::unexpected(fmt::format("no key of the keyboard gives {}", text));
    const unsigned modifiers = x_modifiers(hotkey.modifiers);
    for (const auto& grab : grabs_)
      if (grab.keycode == keycode && grab.modifiers == modifiers)
        return std::unexpected(fmt::format("{} is already registered", text));

    gdk_x11_display_error_trap_push(gdk_display_);
    for (unsigned locks : lock_variants())
      XGrabKey(display_, keycode, modifiers | locks, root_, False, GrabModeAsync, GrabModeAsync);
    const int error = gdk_x11_display_error_trap_pop(gdk_display_);
    if (error != 0) {
      // Drop whichever variants did succeed, so no half-registered hotkey stays.
      gdk_x11_display_error_trap_push(gdk_display_);
      ungrab(keycode, modifiers);
      [[maybe_unused]] int ignored = gdk_x11_display_error_trap_pop(gdk_display_);
      if (error == BadAccess)
        return std::unexpected(fmt::format("{} is already grabbed by another X client", text));
      return std::unexpected(fmt::format("grabbing {} failed with X error {}", text, error));
    }
    grabs_.push_back({hotkey, keycode, modifiers, false});
    return {};
  }

 private:
  struct Grab {
    Hotkey hotkey;
    KeyCode keycode;
    unsigned modifiers;
    bool down;
  };

  std::expected<void, std::string> attach() {
    if (display_) return {};
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
      return std::unexpected(std::string("global hotkeys need an X11 display"));
    gdk_display_ = display;
    display_ = GDK_DISPLAY_XDISPLAY(display);
    root_window_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    root_ = GDK_WINDOW_XID(root_window_);
    num_lock_ = find_num_lock_mask(display_);
    gdk_window_add_filter(root_window_, &X11HotkeyService::filter, this);
    return {};
  }

  std::array<unsigned, 4> lock_variants() const {
    return {0u, LockMask, num_lock_, LockMask | num_lock_};
  }

  void ungrab(KeyCode keycode, unsigned modifiers) {
    for (unsigned locks : lock_variants()) XUngrabKey(display_, keycode, modifiers | locks, root_);
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    return static_cast<X11HotkeyService*>(self)->handle(*static_cast<XEvent*>(native));
  }

  GdkFilterReturn handle(const XEvent& event) {
    if (event.type != KeyPress && event.type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event.xkey;
    const unsigned modifiers = key.state & kModifierBits & ~(LockMask | num_lock_);
    for (auto& grab : grabs_) {
      if (grab.keycode != key.keycode) continue;
      if (event.type == KeyPress) {
        if (grab.modifiers != modifiers) continue;
        // A held key repeats its press; only the first one counts.
        if (grab.down) return GDK_FILTER_REMOVE;
        grab.down = true;
        if (handler_) handler_(grab.hotkey, HotkeyState::Pressed);
        return GDK_FILTER_REMOVE;
      }
      // The modifiers may already be up when the key is released.
      if (!grab.down) continue;
      grab.down = false;
      if (handler_) handler_(grab.hotkey, HotkeyState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  GdkDisplay* gdk_display_ = nullptr;
  Display* display_ = nullptr;
  GdkWindow* root_window_ = nullptr;
  Window root_ = 0;
  unsigned num_lock_ = Mod2Mask;
  std::vector<Grab> grabs_;
  Handler handler_;
};

}  // namespace

std::shared_ptr<HotkeyService> x11_hotkey_service() {
  return std::make_shared<X11HotkeyService>();
}

}  // namespace platform
