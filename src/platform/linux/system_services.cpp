// The backends of a Linux session: X11, PulseAudio, Tesseract, the Secret
// Service and xdg-open; in a Wayland session the desktop portals in place of
// the X11 screen and hotkeys.
#include "platform/system_services.h"

#include "platform/linux/backends.h"
#include "platform/wayland/session.h"

namespace platform {
namespace {

constexpr const char* kNoDisplayText = "no connection to the X server";

// The X11 backends are null when their own display connection cannot be
// opened.
template <class Service, class Fallback>
std::shared_ptr<Service> or_null(std::shared_ptr<Service> backend, Fallback null_backend) {
  return backend ? backend : null_backend(kNoDisplayText);
}

}  // namespace

std::shared_ptr<SystemServices> make_system_services() {
  auto s = std::make_shared<SystemServices>();
  s->affinity = or_null(x11_display_affinity(), null_display_affinity);
  s->pointer = or_null(x11_pointer_watch(), null_pointer_watch);
  s->hotkeys = x11_hotkey_service();
  s->input = or_null(x11_input(), null_input);
  s->screen = or_null(x11_screen(), null_screen);
  s->ocr = tesseract_ocr();
  s->audio = pulse_loopback_audio();
  s->credentials = system_credential_store();
  s->opener = system_url_opener();
  adapt_to_session(s->screen, s->hotkeys, s->input);
  return s;
}

}  // namespace platform
