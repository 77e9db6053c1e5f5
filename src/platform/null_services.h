#pragma once
// A backend for every service that does nothing and answers each request
// with one clear error text: what a system without that service gets, so
// that callers never hold a null service.

#include <memory>
#include <string>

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

inline constexpr const char* kNoCaptureExclusionText = "capture protection is not available";
inline constexpr const char* kNoPointerWatchText = "the pointer cannot be watched";
inline constexpr const char* kNoHotkeysText = "the global hotkey service is not available";
inline constexpr const char* kNoInputText = "pointer input is not available";
inline constexpr const char* kNoScreenText = "screen reading is not available";
inline constexpr const char* kNoOcrText = "text recognition is not available";
inline constexpr const char* kNoSoundServerText = "no sound server to listen to";
inline constexpr const char* kNoKeyringText = "no keyring is available";
inline constexpr const char* kNoUrlOpenerText = "no browser can be started";

// Each answers `reason` where the service would answer; a backend set that
// knows why a service is missing says so there.
std::shared_ptr<DisplayAffinity> null_display_affinity(
    std::string reason = kNoCaptureExclusionText);
// Never starts; a target cannot be read.
std::shared_ptr<PointerWatch> null_pointer_watch(std::string reason = kNoPointerWatchText);
// Takes the handler and never calls it; every registration fails.
std::shared_ptr<HotkeyService> null_hotkey_service(std::string reason = kNoHotkeysText);
std::shared_ptr<Input> null_input(std::string reason = kNoInputText);
std::shared_ptr<Screen> null_screen(std::string reason = kNoScreenText);
std::shared_ptr<OcrEngine> null_ocr(std::string reason = kNoOcrText);
std::shared_ptr<LoopbackAudio> null_loopback_audio(std::string reason = kNoSoundServerText);
// Fails as a store that cannot be reached (NoStorageAccess).
std::shared_ptr<CredentialStore> null_credential_store(std::string reason = kNoKeyringText);
std::shared_ptr<UrlOpener> null_url_opener(std::string reason = kNoUrlOpenerText);

}  // namespace platform
