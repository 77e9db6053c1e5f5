/*
 * Checks the null backends of SystemServices. Each failable request must answer with its own
 * service's fixed text when the service is left unset, or with the given reason when the service
 * is built by its null_* factory. A table pairs each request with the text an unset service gives.
 * Two tests run that table, one against a default SystemServices and one against the result of
 * all_null. The remaining tests check that the non-failing calls do nothing, and that the null
 * credential store fails reads, writes and removes with NoStorageAccess.
 */
#include "platform/null_services.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/system_services.h"

namespace platform {
namespace {

// Every request a service can fail, with the text a backend made without a
// reason answers: a caller shows it as is, so a backend answering another
// service's text would tell the user the wrong thing is missing.
struct Request {
  const char* what;
  const char* default_text;
  // Each call returns only its error text, so every service's failure can be compared the same
  // way; the credential calls take .text out of their structured error.
  std::function<std::string(SystemServices&)> call;
};

const std::vector<Request>& requests() {
  // A function-local static is built on first use and then shared by both table-driven tests.
  static const std::vector<Request> all = {
      {"affinity set", kNoCaptureExclusionText,
       [](SystemServices& s) { return s.affinity->set(1, kAffinityExcludeFromCapture).error(); }},
      {"affinity get", kNoCaptureExclusionText,
       [](SystemServices& s) { return s.affinity->get(1).error(); }},
      {"pointer target", kNoPointerWatchText,
       [](SystemServices& s) { return s.pointer->target(1).error(); }},
      {"pointer region", kNoPointerWatchText,
       [](SystemServices& s) { return s.pointer->set_ignores_pointer(1, true).error(); }},
      {"hotkey", kNoHotkeysText,
       [](SystemServices& s) {
         return s.hotkeys->register_hotkey({kControl, "X"}).error();
       }},
      {"cursor", kNoInputText,
       [](SystemServices& s) { return s.input->cursor_position().error(); }},
      {"warp", kNoInputText,
       [](SystemServices& s) { return s.input->set_cursor_position(1, 2).error(); }},
      {"wheel", kNoInputText, [](SystemServices& s) { return s.input->wheel(120).error(); }},
      {"monitors", kNoScreenText, [](SystemServices& s) { return s.screen->monitors().error(); }},
      {"capture", kNoScreenText,
       [](SystemServices& s) { return s.screen->capture(desktop::Monitor{}).error(); }},
      {"recognize", kNoOcrText,
       [](SystemServices& s) { return s.ocr->recognize(RgbaImage{}).error(); }},
      {"loopback", kNoSoundServerText, [](SystemServices& s) { return s.audio->open().error(); }},
      {"open url", kNoUrlOpenerText,
       [](SystemServices& s) { return s.opener->open("https://example.test").error(); }},
      {"keyring read", kNoKeyringText,
       [](SystemServices& s) { return s.credentials->read("entry.service").error().text; }},
      {"keyring write", kNoKeyringText,
       [](SystemServices& s) {
         return s.credentials->write("entry.service", "secret").error().text;
       }},
      {"keyring remove", kNoKeyringText,
       [](SystemServices& s) { return s.credentials->remove("entry.service").error().text; }},
  };
  return all;
}

// Every slot gets a null backend carrying the same reason, so any request answering with a
// different text points to a slot still holding its default.
SystemServices all_null(const std::string& why) {
  SystemServices s;
  s.affinity = null_display_affinity(why);
  s.pointer = null_pointer_watch(why);
  s.hotkeys = null_hotkey_service(why);
  s.input = null_input(why);
  s.screen = null_screen(why);
  s.ocr = null_ocr(why);
  s.audio = null_loopback_audio(why);
  s.credentials = null_credential_store(why);
  s.opener = null_url_opener(why);
  return s;
}

TEST(NullServices, AnUnsetServiceAnswersItsOwnText) {
  // The table calls straight through the members of a default-constructed SystemServices, so each
  // member must already hold a backend that answers with the default text.
  SystemServices unset;
  for (const auto& r : requests()) EXPECT_EQ(r.call(unset), r.default_text) << r.what;
}

TEST(NullServices, ABackendMadeWithAReasonAnswersIt) {
  const std::string why = "not on this system";
  auto s = all_null(why);
  // Streaming r.what makes a failed expectation name the request that broke.
  for (const auto& r : requests()) EXPECT_EQ(r.call(s), why) << r.what;
}

// The parts that cannot fail do nothing: no handler is ever called.
TEST(NullServices, NothingStartsAndNoHandlerRuns) {
  SystemServices s;
  EXPECT_TRUE(s.affinity->children(1).empty());
  bool called = false;
  // The handler would set called if it ever ran; start itself must report false.
  EXPECT_FALSE(s.pointer->start([&](int32_t, int32_t) { called = true; }));
  s.pointer->set_watching(true);
  s.pointer->track_window(1);
  s.hotkeys->set_handler([&](const Hotkey&, HotkeyState) { called = true; });
  (void)s.hotkeys->register_hotkey({kControl, "X"});
  EXPECT_FALSE(called);
}

TEST(NullServices, TheCredentialStoreCannotBeReached) {
  auto store = null_credential_store("no keyring here");
  auto read = store->read("entry.service");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialFailure::NoStorageAccess);
  // credential_error_text puts a fixed prefix before the reason, as the expected string shows.
  EXPECT_EQ(credential_error_text(read.error()),
            "Couldn't access platform secure storage: no keyring here");
  EXPECT_EQ(store->write("entry.service", "secret").error().kind,
            CredentialFailure::NoStorageAccess);
  // write and remove must fail with the same kind as read.
  EXPECT_EQ(store->remove("entry.service").error().kind, CredentialFailure::NoStorageAccess);
}

}  // namespace
}  // namespace platform
