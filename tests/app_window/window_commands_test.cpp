/*
 * Tests the window commands against a fake application: revealing the overlay (directly or by the
 * delayed fallback), placing, opening and closing the settings window, toggling fullscreen and
 * quitting. Results are read from what the fake windows record in calls(), and from how often the
 * fake affinity service set each handle. Timers and posted tasks run only when a test calls
 * app.advance or app.run_posted, and each returns how many callbacks ran, so a zero proves nothing
 * was scheduled. Placement is checked once as a pure function over a PlacementInput and once as
 * read from the fake windows.
 */
#include "app/window_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "app/capture_protection.h"
#include "window_fixture.h"

namespace app::testing {
namespace {

using desktop::Monitor;
using desktop::PhysicalPosition;
using desktop::PhysicalSize;
using platform::kAffinityExcludeFromCapture;

// app.advance returns the number of timer callbacks it ran, so a full burst should report exactly
// kBurstCount.
class Reveal : public WindowFixture {
 protected:
  // The burst's ten rounds, as the main loop's timers run them.
  size_t drain_burst() { return app.advance(kBurstInterval * kBurstCount); }
};

// The first reveal shows and focuses once and sets the affinity before and after, hence 2.
// main_revealed then makes both later reveals do nothing, and each burst round adds one more set,
// ending on the exclude value.
TEST_F(Reveal, ShowsTheOverlayOnceWithFocusExcludedBeforeAndAfterThenBursts) {
  reveal_main(app);
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(affinity->count_sets(kMainHandle), 2u);
  EXPECT_TRUE(overlay_globals().main_revealed);

  reveal_main(app);
  reveal_fallback(app);
  EXPECT_EQ(main->calls().size(), 2u);

  EXPECT_EQ(drain_burst(), static_cast<size_t>(kBurstCount));
  EXPECT_EQ(affinity->count_sets(kMainHandle), 2u + kBurstCount);
  EXPECT_EQ(affinity->value(kMainHandle), kAffinityExcludeFromCapture);
}

// With protection off, nothing touches the affinity, and neither a timer nor a posted task is left
// behind.
TEST_F(Reveal, WithoutProtectionShowsWithoutExclusionOrBurst) {
  state->capture_protected.set(false);
  reveal_main(app);
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(app.advance(kBurstInterval * 2), 0u);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_TRUE(affinity->calls().empty());
}

// The fallback also marks the overlay revealed, so the later reveal_main adds no show, no focus
// and no burst.
TEST_F(Reveal, FallbackFirstShowsWithoutFocusOrBurstAndTheLaterRevealDoesNothing) {
  reveal_fallback(app);
  EXPECT_EQ(main->calls(), std::vector<std::string>{"show"});
  EXPECT_FALSE(main->focused);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 1u);
  reveal_main(app);
  EXPECT_EQ(main->calls(), std::vector<std::string>{"show"});
  EXPECT_EQ(app.advance(kBurstInterval * 2), 0u);
  EXPECT_EQ(app.run_posted(), 0u);
}

// The revealed flag is set even with no overlay window, so a window added afterwards is left alone
// by the fallback.
TEST_F(Reveal, WithoutTheOverlayStillCountsAsRevealed) {
  app.remove_window("main");
  reveal_main(app);
  EXPECT_TRUE(overlay_globals().main_revealed);
  auto late = app.add_window("main");
  reveal_fallback(app);
  EXPECT_TRUE(late->calls().empty());
}

// A failing show does not stop the reveal: set_focus is still called.
TEST_F(Reveal, AFailingShowIsIgnored) {
  main->fail_actions = "cannot show";
  state->capture_protected.set(false);
  reveal_main(app);
  EXPECT_EQ(main->calls(), (std::vector<std::string>{"show", "set_focus"}));
}

// One millisecond before kRevealFallbackDelay nothing has run; the last millisecond runs exactly
// one callback, and that callback shows the overlay without focusing it.
TEST_F(Reveal, FallbackHandsTheRevealToTheMainThreadAfterItsDelay) {
  state->capture_protected.set(false);
  start_reveal_fallback(app);
  EXPECT_EQ(app.advance(kRevealFallbackDelay - std::chrono::milliseconds(1)), 0u);
  EXPECT_TRUE(main->calls().empty());
  EXPECT_EQ(app.advance(std::chrono::milliseconds(1)), 1u);
  EXPECT_EQ(main->calls(), std::vector<std::string>{"show"});
}

// The expected values imply a 16 px gap and a clamp to the monitor. "right": 100 + 780 + 16 = 896.
// "left": 1300 - 16 - 467 = 817. "below": 0 + 300 + 16 = 316. "above": 600 - 16 - 448 = 136.
// "right, held above the bottom": y = 1080 - 448 = 632. With no side fitting, the result is 1920 -
// 467 = 1453 at the overlay's top. Without a monitor nothing is clamped: 1800 + 780 + 16 = 2596.
TEST(PlaceSettingsWindow, PicksTheFirstSideThatFits) {
  const Monitor monitor{"LEFT", {0, 0}, {1920, 1080}, 1.0};
  const PhysicalSize overlay{780, 512}, settings{467, 448};
  struct Case {
    const char* name;
    PhysicalPosition main_position;
    PhysicalSize main_size;
    std::optional<Monitor> monitor;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {"right", {100, 100}, overlay, monitor, {896, 100}},
      {"left", {1300, 100}, overlay, monitor, {817, 100}},
      {"none fits", {0, 0}, {1920, 700}, monitor, {1453, 0}},
      {"right, held above the bottom", {100, 900}, overlay, monitor, {896, 632}},
      {"below", {0, 0}, {1920, 300}, monitor, {0, 316}},
      {"above", {0, 600}, {1920, 400}, monitor, {0, 136}},
      {"no monitor", {1800, 50}, overlay, std::nullopt, {2596, 50}},
      {"second monitor",
       {2000, 100},
       overlay,
       Monitor{"RIGHT", {1920, 0}, {1920, 1080}, 1.0},
       {2796, 100}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        place_settings_window(PlacementInput{c.main_position, c.main_size, settings, c.monitor}),
        c.expected)
        << c.name;
  // A missing input falls back to the fixed position (120, 120).
  EXPECT_EQ(place_settings_window(std::nullopt), (PhysicalPosition{120, 120}));
}

// big - 10 + big overflows int32_t, so the expected result is x held at the maximum, not a wrapped
// negative value.
TEST(PlaceSettingsWindow, ExtremeSizesStayInThe32BitRange) {
  const int32_t big = std::numeric_limits<int32_t>::max();
  auto p =
      place_settings_window(PlacementInput{{big - 10, 0}, {big, 10}, {467, 448}, std::nullopt});
  EXPECT_EQ(p.x, big);
}

class SettingsWindow : public WindowFixture {
 protected:
  // This is the geometry of the "right" case above, so opening should place the settings window at
  // (896, 100).
  SettingsWindow() {
    main->position = PhysicalPosition{100, 100};
    main->size = PhysicalSize{780, 512};
    main->monitor = std::optional<Monitor>{Monitor{"LEFT", {0, 0}, {1920, 1080}, 1.0}};
  }
};

// Opening moves and focuses the window but never shows it. The affinity is set once while
// protected; a second open with protection off adds no set.
TEST_F(SettingsWindow, OpenPlacesFocusesAndExcludesWithoutShowingAgain) {
  ASSERT_TRUE(open_settings_window(app));
  EXPECT_EQ(settings->calls(), (std::vector<std::string>{"set_position", "set_focus"}));
  EXPECT_EQ(*settings->position, (PhysicalPosition{896, 100}));
  EXPECT_EQ(affinity->count_sets(kSettingsHandle), 1u);

  state->capture_protected.set(false);
  ASSERT_TRUE(open_settings_window(app));
  EXPECT_EQ(affinity->count_sets(kSettingsHandle), 1u);
}

TEST_F(SettingsWindow, ReadsThePlacementFromTheWindows) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    PhysicalPosition expected;
  };
  const Case cases[] = {
      {"monitor unreadable", [&] { main->monitor = base::fail("no monitors"); }, {896, 100}},
      {"no monitor", [&] { main->monitor = std::optional<Monitor>{}; }, {896, 100}},
      {"overlay size unreadable", [&] { main->size = base::fail("x"); }, {120, 120}},
      {"overlay position unreadable", [&] { main->position = base::fail("x"); }, {120, 120}},
      {"settings size unreadable", [&] { settings->size = base::fail("x"); }, {120, 120}},
      {"no overlay", [&] { app.remove_window("main"); }, {120, 120}},
  };
  // Each case starts from the same baseline, so changes made by one arrange never carry into the
  // next.
  for (const auto& c : cases) {
    main->position = PhysicalPosition{100, 100};
    main->size = PhysicalSize{780, 512};
    settings->size = PhysicalSize{467, 448};
    main->monitor = std::optional<Monitor>{Monitor{"LEFT", {0, 0}, {1920, 1080}, 1.0}};
    c.arrange();
    // If only the monitor is missing or unreadable, the window still lands right of the overlay at
    // (896, 100). Any unreadable size or position, or a missing overlay, gives the fallback (120,
    // 120).
    EXPECT_EQ(place_settings_window(placement_input(app, *settings)), c.expected) << c.name;
  }
}

TEST_F(SettingsWindow, OpenWithoutTheWindowSaysSo) {
  app.remove_window("settings");
  auto result = open_settings_window(app);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "settings window missing");
}

TEST_F(SettingsWindow, OpenIgnoresFailingMoves) {
  settings->fail_actions = "cannot move";
  EXPECT_TRUE(open_settings_window(app));
}

// Each close moves the window to (-32000, -32000) without touching the affinity. Closing with no
// settings window must simply return.
TEST_F(SettingsWindow, CloseParksTheWindowEveryTime) {
  close_settings_window(app);
  close_settings_window(app);
  EXPECT_EQ(settings->calls(), (std::vector<std::string>{"set_position", "set_position"}));
  EXPECT_EQ(*settings->position, (PhysicalPosition{-32000, -32000}));
  EXPECT_TRUE(affinity->calls().empty());
  app.remove_window("settings");
  close_settings_window(app);
}

class Fullscreen : public WindowFixture {};

// Only the invoking window switches, and the affinity is set again after each switch, giving 2
// sets for 2 toggles.
TEST_F(Fullscreen, TogglesTheInvokingWindowAndExcludesItAfterASwitch) {
  ASSERT_TRUE(toggle_fullscreen(app, *main, *state));
  EXPECT_TRUE(main->fullscreen);
  ASSERT_TRUE(toggle_fullscreen(app, *main, *state));
  EXPECT_FALSE(main->fullscreen);
  EXPECT_EQ(main->calls(),
            (std::vector<std::string>{"set_fullscreen(true)", "set_fullscreen(false)"}));
  EXPECT_EQ(affinity->count_sets(kMainHandle), 2u);
}

// The shared fullscreen flag flips before the window call, so after a refused switch the flag
// stays true. With the failure cleared, the next toggle flips it back to false.
TEST_F(Fullscreen, AFailedSwitchRepliesTheTextAndKeepsTheNewFlag) {
  settings->fail_actions = "fullscreen refused";
  auto result = toggle_fullscreen(app, *settings, *state);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "fullscreen refused");
  EXPECT_TRUE(state->fullscreen.get());
  EXPECT_TRUE(affinity->calls().empty());
  settings->fail_actions.reset();
  ASSERT_TRUE(toggle_fullscreen(app, *settings, *state));
  EXPECT_FALSE(settings->fullscreen);
}

TEST_F(WindowFixture, QuitAsksTheLoopToEndWithZero) {
  quit_app(app);
  EXPECT_EQ(app.exit_code, 0);
}

}  // namespace
}  // namespace app::testing
