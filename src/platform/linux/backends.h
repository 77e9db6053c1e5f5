#pragma once
// The Linux backends of the platform services: X11 for the window services,
// screen copies and synthetic input, PulseAudio for the loopback, Tesseract
// for text recognition, the Secret Service for credentials and xdg-open for
// URLs. `make_system_services` picks among them; tests and benchmarks of a
// backend make it here directly.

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

namespace platform {

// The X server has no notion of capture exclusion, so the affinity is kept
// as the property `kAffinityProperty` of each window (read back from the
// server by `get`), over a connection of its own. Null when the display
// cannot be opened.
std::shared_ptr<DisplayAffinity> x11_display_affinity();

// Raw pointer motion on the root window over a connection of its own
// (pointer polling when the server lacks XInput 2). Null when the display
// cannot be opened.
std::shared_ptr<PointerWatch> x11_pointer_watch();

// Passive key grabs on the root window of the toolkit's own X display, one
// per Caps Lock / Num Lock variant. Presses and releases reach the handler
// from the toolkit's main loop, so every method, and the handler, run on the
// main thread. Needs the toolkit to be initialised on X11 before the first
// `register_hotkey`.
std::shared_ptr<HotkeyService> x11_hotkey_service();

// Pointer query, pointer warp and wheel buttons 4/5 through XTest, over a
// connection of its own. Null when the display cannot be opened.
std::shared_ptr<Input> x11_input();

// RandR monitors (the whole screen as one monitor when the server has none
// to report) and copies of the root window, through shared memory when the
// server offers it, over a connection of its own. Null when the display
// cannot be opened.
std::shared_ptr<Screen> x11_screen();

// Tesseract with the English model, one engine for the process behind a
// lock. The engine is made on first use and again after a failed attempt, so
// a model installed while the program runs is picked up.
std::shared_ptr<OcrEngine> tesseract_ocr();

// The sound server (PulseAudio or PipeWire's PulseAudio service): records
// the monitor of the default sink.
std::shared_ptr<LoopbackAudio> pulse_loopback_audio();

// The Secret Service of the session bus. One shared instance.
std::shared_ptr<CredentialStore> system_credential_store();

// xdg-open, started without a shell.
std::shared_ptr<UrlOpener> system_url_opener();

}  // namespace platform
