#include "platform/null_services.h"

#include <gtest/gtest.h>

#include <functional>

namespace platform {
namespace {

// Every request a service can fail answers the reason the backend was made
// with, and the parts that cannot fail do nothing.
TEST(NullServices, EveryRequestAnswersTheReason) {
  const std::string why = "not on this system";
  auto affinity = null_display_affinity(why);
  auto pointer = null_pointer_watch(why);
  auto hotkeys = null_hotkey_service(why);
  auto input = null_input(why);
  auto screen = null_screen(why);
  auto ocr = null_ocr(why);
  auto audio = null_loopback_audio(why);
  auto opener = null_url_opener(why);
  const std::pair<const char*, std::function<std::string()>> requests[] = {
      {"affinity set", [&] { return affinity->set(1, kAffinityExcludeFromCapture).error(); }},
      {"affinity get", [&] { return affinity->get(1).error(); }},
      {"pointer target", [&] { return pointer->target(1).error(); }},
      {"pointer region", [&] { return pointer->set_ignores_pointer(1, true).error(); }},
      {"hotkey",
       [&] {
         return hotkeys->register_hotkey({kControl, "X"}).error();
       }},
      {"cursor", [&] { return input->cursor_position().error(); }},
      {"warp", [&] { return input->set_cursor_position(1, 2).error(); }},
      {"wheel", [&] { return input->wheel(120).error(); }},
      {"monitors", [&] { return screen->monitors().error(); }},
      {"capture", [&] { return screen->capture(desktop::Monitor{}).error(); }},
      {"recognize", [&] { return ocr->recognize(RgbaImage{}).error(); }},
      {"loopback", [&] { return audio->open().error(); }},
      {"open url", [&] { return opener->open("https://example.test").error(); }},
  };
  for (const auto& [what, request] : requests) EXPECT_EQ(request(), why) << what;

  EXPECT_TRUE(affinity->children(1).empty());
  bool moved = false;
  EXPECT_FALSE(pointer->start([&](int32_t, int32_t) { moved = true; }));
  pointer->set_watching(true);
  EXPECT_FALSE(moved);
}

TEST(NullServices, TheCredentialStoreCannotBeReached) {
  auto store = null_credential_store("no keyring here");
  auto read = store->read("entry.service");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialFailure::NoStorageAccess);
  EXPECT_EQ(credential_error_text(read.error()),
            "Couldn't access platform secure storage: no keyring here");
  EXPECT_EQ(store->write("entry.service", "secret").error().kind,
            CredentialFailure::NoStorageAccess);
  EXPECT_EQ(store->remove("entry.service").error().kind, CredentialFailure::NoStorageAccess);
}

}  // namespace
}  // namespace platform
