#pragma once
// The platform services the program uses, as one set chosen at start by the
// backend folder of the system it is built for (`make_system_services`, in
// platform/linux/ for Linux). Registered as managed state. A member is never
// null: a service the system lacks is its null backend, which answers every
// request with its error text. Tests set fakes in place of the members.

#include <memory>

#include "platform/credential_store.h"
#include "platform/display_affinity.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/loopback_audio.h"
#include "platform/null_services.h"
#include "platform/ocr.h"
#include "platform/pointer_watch.h"
#include "platform/screen.h"
#include "platform/url_opener.h"

namespace platform {

struct SystemServices {
  std::shared_ptr<DisplayAffinity> affinity = null_display_affinity();
  std::shared_ptr<PointerWatch> pointer = null_pointer_watch();
  std::shared_ptr<HotkeyService> hotkeys = null_hotkey_service();
  std::shared_ptr<Input> input = null_input();
  std::shared_ptr<Screen> screen = null_screen();
  std::shared_ptr<OcrEngine> ocr = null_ocr();
  std::shared_ptr<LoopbackAudio> audio = null_loopback_audio();
  std::shared_ptr<CredentialStore> credentials = null_credential_store();
  std::shared_ptr<UrlOpener> opener = null_url_opener();
};

// The backends of the session the program runs in. Call it on the main
// thread once the toolkit is initialised (the hotkey service uses its
// display).
std::shared_ptr<SystemServices> make_system_services();

}  // namespace platform
