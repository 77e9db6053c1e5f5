#pragma once
// The platform services the host uses, chosen once at start: the system's own
// in the program, fakes in tests. Registered as managed state.

#include <memory>

#include "platform/credential_store.h"
#include "platform/display_affinity.h"
#include "platform/hotkeys.h"
#include "platform/input.h"
#include "platform/loopback_audio.h"
#include "platform/ocr.h"
#include "platform/pointer_watch.h"
#include "platform/screen.h"
#include "platform/url_opener.h"

namespace app {

struct Services {
  std::shared_ptr<platform::DisplayAffinity> affinity;
  std::shared_ptr<platform::PointerWatch> pointer;
  std::shared_ptr<platform::HotkeyService> hotkeys;
  std::shared_ptr<platform::Input> input;
  std::shared_ptr<platform::Screen> screen;
  std::shared_ptr<platform::OcrEngine> ocr;
  std::shared_ptr<platform::LoopbackAudio> audio;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::UrlOpener> opener;
};

}  // namespace app
