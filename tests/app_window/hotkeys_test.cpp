/*
 * Unit-tests the hotkey layer over a fake app and a scripted hotkey service supplied by
 * WindowFixture. register_hotkeys is checked for attempt order and failure text.
 * on_global_shortcut is fed presses directly to check which combinations act, what events they
 * emit, and what X and Q change.
 */
#include "app/hotkeys.h"

#include <gtest/gtest.h>

#include "window_fixture.h"

namespace app::testing {
namespace {

using platform::Hotkey;
using platform::HotkeyState;
using platform::kAlt;
using platform::kControl;
using platform::kShift;
using platform::kSuper;

constexpr uint32_t kCtrlShift = kControl | kShift;

class Hotkeys : public WindowFixture {
 protected:
  // Feeds a press straight into the dispatcher, bypassing the service; modifiers default to
  // exactly Ctrl+Shift.
  void press(const std::string& key, uint32_t modifiers = kCtrlShift) {
    on_global_shortcut(app, Hotkey{modifiers, key}, HotkeyState::Pressed);
  }
};

TEST_F(Hotkeys, RegistersTheFiveInOrderAndGoesOnAfterAFailure) {
  hotkeys->taken = {Hotkey{kCtrlShift, "Space"}};
  // Space is marked taken, so its attempt fails with a message while the other four still
  // register; failures come back as text, one entry per combination.
  auto failures = register_hotkeys(app);
  EXPECT_EQ(failures, std::vector<std::string>{"Ctrl+Shift+Space is already in use"});
  const std::vector<Hotkey> order = {{kCtrlShift, "Space"},
                                     {kCtrlShift, "X"},
                                     {kCtrlShift, "S"},
                                     {kCtrlShift, "C"},
                                     {kCtrlShift, "Q"}};
  EXPECT_EQ(hotkeys->attempts, order);
  EXPECT_EQ(hotkeys->registered, std::vector<Hotkey>(order.begin() + 1, order.end()));
}

TEST_F(Hotkeys, WithoutTheServiceEveryRegistrationFails) {
  services->hotkeys = platform::null_hotkey_service();
  // With the null service, each of the five registrations fails and none of them stops the loop.
  EXPECT_EQ(register_hotkeys(app).size(), 5u);
}

TEST_F(Hotkeys, RequestHotkeysSendTheirEventWithANullPayload) {
  struct Case {
    const char* key;
    const char* event;
  };
  const Case cases[] = {{"Space", "toggle-listen-requested"},
                        {"S", "screen-capture-requested"},
                        {"C", "toggle-continuous-requested"}};
  for (const auto& c : cases) {
    app.clear_events();
    press(c.key);
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u) << c.key;
    EXPECT_EQ(events[0].name, c.event);
    EXPECT_TRUE(events[0].payload.is_null());
  }
}

TEST_F(Hotkeys, OnlyExactlyCtrlShiftWithAKnownKeyActs) {
  // Matching is exact: an extra Alt or Super, only one of Ctrl or Shift, an unbound key, or a
  // lowercase name all count as no match, and none may end the app.
  const Hotkey ignored[] = {{kControl, "S"},          {kShift, "S"},
                            {kCtrlShift | kAlt, "S"}, {kCtrlShift | kSuper, "X"},
                            {kCtrlShift, "A"},        {kCtrlShift, "s"}};
  for (const auto& hotkey : ignored) on_global_shortcut(app, hotkey, HotkeyState::Pressed);
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(app.exit_code);
}

TEST_F(Hotkeys, ReleasesDoNothing) {
  for (const char* key : {"Space", "X", "S", "C", "Q"})
    on_global_shortcut(app, Hotkey{kCtrlShift, key}, HotkeyState::Released);
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(state->click_through.get());
  EXPECT_FALSE(app.exit_code);
}

TEST_F(Hotkeys, WithoutTheOverlayNothingHappensNotEvenQuit) {
  // Removing the main window disables every key, Q included, so quitting depends on the overlay
  // existing.
  app.remove_window("main");
  for (const char* key : {"Space", "X", "S", "C", "Q"}) press(key);
  EXPECT_TRUE(app.events().empty());
  EXPECT_FALSE(app.exit_code);
}

TEST_F(Hotkeys, XFlipsClickThroughOnAndOff) {
  press("X");
  EXPECT_TRUE(state->click_through.get());
  // One X press switches three things together: the state flag, the pointer watcher and the main
  // window's ignore_cursor; a second press reverts all three.
  EXPECT_TRUE(pointer->watching);
  EXPECT_TRUE(main->ignore_cursor);
  press("X");
  EXPECT_FALSE(state->click_through.get());
  EXPECT_FALSE(pointer->watching);
  EXPECT_FALSE(main->ignore_cursor);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "click-through-changed");
  EXPECT_EQ(events[0].payload, desktop::Json(true));
  EXPECT_EQ(events[1].payload, desktop::Json(false));
  // The window switched is the overlay, whichever window had the focus.
  EXPECT_TRUE(settings->calls().empty());
}

TEST_F(Hotkeys, QEndsWithZero) {
  press("Q");
  EXPECT_EQ(app.exit_code, 0);
}

TEST_F(Hotkeys, TheInstalledHandlerReceivesTheServicePresses) {
  // Presses from the service reach on_global_shortcut only through the installed handler; the
  // release delivered afterwards leaves the toggle and the event count as the press left them.
  install_hotkey_handler(app);
  register_hotkeys(app);
  ASSERT_TRUE(hotkeys->deliver(Hotkey{kCtrlShift, "X"}, HotkeyState::Pressed));
  ASSERT_TRUE(hotkeys->deliver(Hotkey{kCtrlShift, "X"}, HotkeyState::Released));
  EXPECT_TRUE(state->click_through.get());
  EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace app::testing
