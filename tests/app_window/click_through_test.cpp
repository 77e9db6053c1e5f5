/*
 * Tests click-through on the overlay: the drag-strip height derived from the scale, the hit test
 * for that top strip, and the pointer hook. The hook reads the handle and strip height from
 * overlay_globals and reads the window's rectangle and region through the pointer watcher. It
 * posts region changes to the main loop, where they are made through the window, never through the
 * watcher. set_click_through stores the mode, turns watching on or off and emits an event;
 * record_overlay fills the globals from the live window.
 */
#include "app/click_through.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "window_fixture.h"

namespace app::testing {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The height is 48 times the scale, rounded half away from zero, so 1.03125 gives 49.5 and then
// 50; no scale gives 48, NaN gives 0, and values past the int32 range clamp to its ends.
TEST(DragStripHeight, FollowsTheScaleWithHalvesAwayFromZero) {
  struct Case {
    std::optional<double> scale;
    int32_t height;
  };
  const Case cases[] = {
      {std::nullopt, 48},
      {1.0, 48},
      {1.25, 60},
      {1.5, 72},
      {1.75, 84},
      {1.03125, 50},  // 49.5
      {-1.03125, -50},
      {0.0, 0},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), kMax},
      {-std::numeric_limits<double>::infinity(), kMin},
      {1e12, kMax},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drag_strip_height(c.scale), c.height) << (c.scale ? *c.scale : -999);
}

TEST(InDragStrip, BoundsAreInclusiveAndTheBottomPlaysNoPart) {
  // The hit test uses the left and right edges and the strip measured down from the top. It
  // ignores the bottom, so a point below the window still counts when the strip reaches that far,
  // and a zero strip leaves only the top row.
  const platform::PointerTarget overlay{200, 100, 980, 612, true};
  struct Case {
    int32_t x, y, strip;
    bool inside;
  };
  const Case cases[] = {
      {500, 148, 48, true},
      {500, 149, 48, false},
      {500, 100, 48, true},
      {500, 99, 48, false},
      {980, 120, 48, true},
      {981, 120, 48, false},
      {200, 120, 48, true},
      {199, 120, 48, false},
      {500, 172, 72, true},
      {500, 173, 72, false},
      {500, 700, 600, true},  // below the window,
                              // still in a tall strip
      {500, 100, 0, true},
      {500, 101, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_drag_strip(c.x, c.y, overlay, c.strip), c.inside)
        << c.x << "," << c.y << " strip " << c.strip;
}

TEST(InDragStrip, TopPlusStripSaturatesInsteadOfWrapping) {
  // Top plus strip would overflow here, so it is clamped at the int32 maximum, and that row still
  // counts as inside.
  const platform::PointerTarget high{0, kMax - 10, 100, kMax, false};
  EXPECT_TRUE(in_drag_strip(50, kMax, high, 48));
  const platform::PointerTarget overlay{0, 100, 100, 600, false};
  EXPECT_TRUE(in_drag_strip(50, kMax, overlay, kMax));
}

class PointerHook : public WindowFixture {
 protected:
  PointerHook() {
    pointer->put_window(kMainHandle, overlay(false));
    overlay_globals().main_hwnd = kMainHandle;
    overlay_globals().drag_strip_height = 48;
    install_pointer_hook(app);
  }
  static platform::PointerTarget overlay(bool ignores) { return {200, 100, 980, 612, ignores}; }
  // Runs what the hook posted, as the main loop would, and lets the watcher
  // see the region the window now has, as the X server would.
  void run_main_loop() {
    // Nothing reaches the window until the posted task runs here.
    app.run_posted();
    pointer->put_window(kMainHandle, overlay(main->ignore_cursor));
  }
  bool ignoring() const { return main->ignore_cursor; }
  std::vector<std::string> region_calls() const {
    std::vector<std::string> out;
    for (const auto& call : main->calls())
      if (call.starts_with("ignore_cursor")) out.push_back(call);
    return out;
  }
};

TEST_F(PointerHook, TracksTheOverlayAndWatchesOnlyWhileClickThroughIsOn) {
  EXPECT_EQ(pointer->tracked, kMainHandle);
  EXPECT_FALSE(pointer->watching);
  EXPECT_FALSE(pointer->move(500, 400));
  set_click_through(app, *main, *state, true);
  EXPECT_TRUE(pointer->watching);
  set_click_through(app, *main, *state, false);
  EXPECT_FALSE(pointer->watching);
}

TEST_F(PointerHook, IsIdleWhileClickThroughIsOff) {
  pointer->watching = true;  // moves still arriving, as right after a switch
  // The hook checks the stored mode itself, so a move that arrives after click-through went off
  // reads nothing and posts nothing.
  ASSERT_TRUE(pointer->move(500, 400));
  ASSERT_TRUE(pointer->move(500, 120));
  EXPECT_EQ(pointer->target_reads, 0);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_TRUE(main->calls().empty());
}

TEST_F(PointerHook, DoesNothingWithoutTheOverlayHandle) {
  overlay_globals().main_hwnd = 0;
  set_click_through(app, *main, *state, true);
  pointer->move(500, 400);
  EXPECT_EQ(pointer->target_reads, 0);
  EXPECT_EQ(app.run_posted(), 0u);
}

// The toolkit routes pointer events by its own copy of the input region, so
// the region must change through the window and never behind its back.
TEST_F(PointerHook, SwitchesTheRegionThroughTheWindowOnlyWhenThePointerCrossesTheStripEdge) {
  set_click_through(app, *main, *state, true);
  run_main_loop();
  pointer->move(500, 400);  // below the strip: already ignoring
  pointer->move(500, 148);  // into the strip: take the pointer
  EXPECT_TRUE(ignoring());  // not before the main loop has run
  run_main_loop();
  EXPECT_FALSE(ignoring());
  // Dragging by the strip keeps the pointer inside: no further changes.
  pointer->move(600, 130);
  pointer->move(980, 110);
  run_main_loop();
  pointer->move(500, 149);  // out again
  run_main_loop();
  EXPECT_TRUE(ignoring());
  // The first call comes from switching click-through on, and each crossing of the strip edge adds
  // one; the watcher is never written.
  EXPECT_EQ(region_calls(), (std::vector<std::string>{"ignore_cursor(true)", "ignore_cursor(false)",
                                                      "ignore_cursor(true)"}));
  EXPECT_TRUE(pointer->writes().empty());
}

TEST_F(PointerHook, MovesBeforeTheMainLoopRunsPostOnceAndTheLatestStateWins) {
  set_click_through(app, *main, *state, true);
  run_main_loop();
  pointer->move(500, 120);  // in
  pointer->move(500, 400);  // out: the window still ignores, nothing to change
  pointer->move(500, 130);  // in again
  // Three moves before the main loop post a single task, which acts on where the pointer is when
  // it runs. A move out and back in before the loop runs therefore leaves the window taking the
  // pointer.
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_FALSE(ignoring());
  pointer->put_window(kMainHandle, overlay(false));
  pointer->move(500, 400);  // out, and back in before the change is applied
  pointer->put_window(kMainHandle, overlay(false));
  pointer->move(500, 140);
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_FALSE(ignoring());
}

TEST_F(PointerHook, AChangePendingWhenClickThroughGoesOffIsDropped) {
  set_click_through(app, *main, *state, true);
  run_main_loop();
  pointer->move(500, 400);
  pointer->move(500, 120);  // posts "take the pointer"
  set_click_through(app, *main, *state, false);
  pointer->put_window(kMainHandle, overlay(false));
  run_main_loop();
  EXPECT_FALSE(ignoring());
  // The task posted by the move into the strip is dropped, so the only calls are the switch on and
  // the switch off.
  EXPECT_EQ(region_calls().back(), "ignore_cursor(false)");
  EXPECT_EQ(region_calls().size(), 2u);
}

TEST_F(PointerHook, AChangeTheWindowRefusesIsAskedForAgainOnTheNextMove) {
  set_click_through(app, *main, *state, true);
  run_main_loop();
  main->fail_actions = "window busy";
  // The refused change leaves the window ignoring, so the next move in the strip finds a mismatch
  // and posts again.
  pointer->move(500, 120);
  run_main_loop();
  main->fail_actions.reset();
  pointer->move(500, 121);
  run_main_loop();
  EXPECT_FALSE(ignoring());
}

TEST_F(PointerHook, LeavesTheRegionAloneWhenTheWindowCannotBeRead) {
  set_click_through(app, *main, *state, true);
  overlay_globals().main_hwnd = 0x999;
  pointer->move(500, 400);
  EXPECT_EQ(app.run_posted(), 0u);
}

TEST_F(PointerHook, RepairsARegionChangedBehindItsBack) {
  set_click_through(app, *main, *state, true);
  run_main_loop();
  pointer->move(500, 400);
  ASSERT_TRUE(ignoring());
  // Something else restores full input while the pointer stays below the strip.
  pointer->put_window(kMainHandle, overlay(false));
  pointer->move(501, 400);
  run_main_loop();
  EXPECT_TRUE(ignoring());
  EXPECT_EQ(region_calls().size(), 2u);
}

TEST(InstallPointerHook, WithoutAWatcherDoesNothing) {
  desktop::testing::FakeApp bare;
  // Both calls return normally: no services, or services without a pointer watcher.
  install_pointer_hook(bare);  // no services managed
  bare.state().manage(std::make_shared<platform::SystemServices>());
  install_pointer_hook(bare);  // services without a watcher
}

class ClickThroughCommand : public WindowFixture {};

TEST_F(ClickThroughCommand, StoresTheModeSwitchesTheWindowAndTellsBothPages) {
  set_click_through(app, *main, *state, true);
  EXPECT_TRUE(state->click_through.get());
  EXPECT_TRUE(pointer->watching);
  EXPECT_TRUE(main->ignore_cursor);
  // Setting the same value again still emits the event, so three calls give three events.
  set_click_through(app, *main, *state, true);
  set_click_through(app, *main, *state, false);
  EXPECT_FALSE(state->click_through.get());
  EXPECT_FALSE(pointer->watching);
  EXPECT_FALSE(main->ignore_cursor);
  const auto events = app.events();
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i].name, "click-through-changed");
  EXPECT_EQ(events[0].payload, desktop::Json(true));
  EXPECT_EQ(events[1].payload, desktop::Json(true));
  EXPECT_EQ(events[2].payload, desktop::Json(false));
}

TEST_F(ClickThroughCommand, AFailingWindowStillUpdatesTheFlagsAndTheEvent) {
  // A failing window does not stop the flag, the watching or the event from changing.
  main->fail_actions = "window gone";
  set_click_through(app, *main, *state, true);
  EXPECT_TRUE(state->click_through.get());
  EXPECT_TRUE(pointer->watching);
  EXPECT_EQ(event_names(), std::vector<std::string>{"click-through-changed"});
}

class RecordOverlay : public WindowFixture {};

TEST_F(RecordOverlay, TakesTheHandleAndTheScaledStrip) {
  main->scale = 1.5;
  record_overlay(app);
  EXPECT_EQ(overlay_globals().main_hwnd, kMainHandle);
  EXPECT_EQ(overlay_globals().drag_strip_height, 72);
}

TEST_F(RecordOverlay, UnreadableValuesLeaveTheDefaults) {
  // Failed reads leave the handle at 0 and the strip at its default of 48.
  main->handle = base::fail("no handle");
  main->scale = base::fail("no scale");
  record_overlay(app);
  EXPECT_EQ(overlay_globals().main_hwnd, 0u);
  EXPECT_EQ(overlay_globals().drag_strip_height, 48);
}

TEST_F(RecordOverlay, WithoutTheOverlayNothingChanges) {
  main->scale = 2.0;
  app.remove_window("main");
  record_overlay(app);
  EXPECT_EQ(overlay_globals().main_hwnd, 0u);
  EXPECT_EQ(overlay_globals().drag_strip_height, 48);
}

}  // namespace
}  // namespace app::testing
