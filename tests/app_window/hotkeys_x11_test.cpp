/*
 * Runs the hotkey handler against a real X server. The fixture gives a fake app the X11 hotkey
 * service and synthesises key presses through its own XClient. It then pumps the GLib main loop
 * until the handler's events appear. Tests cover registering all five combinations, lock keys,
 * extra modifiers, and a combination already grabbed by a second client.
 */
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/hotkeys.h"
#include "app/overlay_state.h"
#include "desktop/testing/fake_app.h"
#include "platform/linux/backends.h"
#include "platform/system_services.h"
#include "x11_fixture.h"

namespace app::testing {
namespace {

void pump_main_loop() {
  // Dispatches pending GLib sources without blocking and stops at the first iteration that
  // dispatched nothing, so callbacks queued on the default context get delivered.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

class X11Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X(x);
    ASSERT_TRUE(gdk_ready());
    app = std::make_unique<desktop::testing::FakeApp>();
    main = app->add_window("main");
    state = std::make_shared<OverlayState>();
    app->state().manage(state);
    auto services = std::make_shared<platform::SystemServices>();
    services->hotkeys = platform::x11_hotkey_service();
    app->state().manage(services);
    // Only the handler is installed here; each test calls register_hotkeys itself, so the grabs
    // happen inside the test.
    install_hotkey_handler(*app);
  }
  void TearDown() override { app.reset(); }  // ungrabs before the next test

  // Holds Ctrl+Shift (and `extra`), taps `key`, lets go.
  void chord(uint32_t key, std::vector<uint32_t> extra = {}) {
    std::vector<uint32_t> held = {XK_Control_L, XK_Shift_L};
    held.insert(held.end(), extra.begin(), extra.end());
    for (auto k : held) x.key(k, true);
    x.key(key, true);
    x.key(key, false);
    // Modifiers are released in reverse order of pressing, so Shift goes up before Control.
    for (auto it = held.rbegin(); it != held.rend(); ++it) x.key(*it, false);
  }
  void tap(uint32_t key) {
    x.key(key, true);
    x.key(key, false);
  }

  bool wait_for_event(const std::string& name) {
    return wait_until(
        [&] {
          for (const auto& e : app->events())
            if (e.name == name) return true;
          return false;
        },
        std::chrono::seconds(10), pump_main_loop);
  }
  // Gives stray events time to arrive, then counts them.
  size_t settled_event_count() {
    x.drain_events();  // a round trip: our input has reached the server
    // A predicate that never succeeds turns wait_until into a fixed 200 ms of main-loop pumping,
    // long enough for late events to be counted.
    wait_until([] { return false; }, std::chrono::milliseconds(200), pump_main_loop);
    return app->events().size();
  }

  XClient x;
  std::unique_ptr<desktop::testing::FakeApp> app;
  std::shared_ptr<desktop::testing::FakeWindow> main;
  std::shared_ptr<OverlayState> state;
};

TEST_F(X11Hotkeys, AllFiveRegisterAndPressesReachTheHandlerOnceEach) {
  EXPECT_TRUE(register_hotkeys(*app).empty());
  chord(XK_s);
  ASSERT_TRUE(wait_for_event("screen-capture-requested"));
  EXPECT_EQ(settled_event_count(), 1u);  // the release did nothing

  chord(XK_x);
  ASSERT_TRUE(wait_for_event("click-through-changed"));
  EXPECT_TRUE(state->click_through.get());
  chord(XK_space);
  ASSERT_TRUE(wait_for_event("toggle-listen-requested"));
  chord(XK_c);
  ASSERT_TRUE(wait_for_event("toggle-continuous-requested"));
  chord(XK_q);
  EXPECT_TRUE(wait_until([&] { return app->exit_code.has_value(); }, std::chrono::seconds(10),
                         pump_main_loop));
  EXPECT_EQ(app->exit_code, 0);
}

TEST_F(X11Hotkeys, CapsLockAndNumLockDoNotDisableThem) {
  ASSERT_TRUE(register_hotkeys(*app).empty());
  // Each lock is tapped on before the chord and off after it, so the Num Lock round starts with
  // Caps Lock off again.
  for (uint32_t lock : {XK_Caps_Lock, XK_Num_Lock}) {
    app->clear_events();
    tap(lock);  // on
    chord(XK_s);
    EXPECT_TRUE(wait_for_event("screen-capture-requested")) << lock;
    tap(lock);  // off again
  }
}

TEST_F(X11Hotkeys, OtherModifiersDoNotTriggerThem) {
  ASSERT_TRUE(register_hotkeys(*app).empty());
  chord(XK_s, {XK_Alt_L});
  // Ctrl+Shift+Alt+S is not one of the grabbed combinations, so nothing may arrive.
  EXPECT_EQ(settled_event_count(), 0u);
}

TEST_F(X11Hotkeys, ACombinationHeldByAnotherClientFailsAndTheOthersStillWork) {
  XClient other;
  ASSERT_TRUE(other.ok());
  auto cookie = xcb_grab_key_checked(
      other.connection(), 0, other.root(), XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
      other.keycode(XK_space), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  // The other client's grab of Ctrl+Shift+Space must succeed before registration, so the
  // application's attempt is the one that collides.
  ASSERT_EQ(xcb_request_check(other.connection(), cookie), nullptr);

  auto failures = register_hotkeys(*app);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Ctrl+Shift+Space is already grabbed by another X client");

  chord(XK_x);
  ASSERT_TRUE(wait_for_event("click-through-changed"));
  chord(XK_c);
  ASSERT_TRUE(wait_for_event("toggle-continuous-requested"));
  chord(XK_space);  // goes to the other client
  // Only the X and C events count; the Space chord went to the other client, so the total stays at
  // two.
  EXPECT_EQ(settled_event_count(), 2u);
}

}  // namespace
}  // namespace app::testing
