#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/click_through.h"
#include "platform/pointer_watch.h"
#include "pointer_hook_fixture.h"
#include "x11_fixture.h"

namespace app::testing {
namespace {

class X11Pointer : public X11Watch {
 protected:
  bool ignores(xcb_window_t window) {
    auto target = watch->target(window);
    return target && target->ignores_pointer;
  }

  // Clicks at (x, y) and names the window that received the press.
  // On a loaded machine a synthetic press now and then reaches none of our
  // windows; such a click is repeated. A press that reaches the wrong window
  // is never repeated.
  xcb_window_t click_at(int16_t px, int16_t py) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      x.drain_events();
      x.move_pointer(px, py);
      x.button(1, true);
      x.button(1, false);
      if (auto event = x.wait_event({XCB_BUTTON_PRESS}, std::chrono::seconds(3)))
        return reinterpret_cast<xcb_button_press_event_t*>(event.get())->event;
      std::fprintf(stderr, "no press arrived for (%d, %d); window under the pointer: 0x%x\n", px,
                   py, x.window_under_pointer());
    }
    return XCB_NONE;
  }
};

TEST_F(X11Pointer, ReportsXTestMotionOnItsOwnThread) {
  std::mutex mutex;
  std::pair<int32_t, int32_t> last{-1, -1};
  std::thread::id reporter;
  ASSERT_TRUE(watch->start([&](int32_t px, int32_t py) {
    std::lock_guard lock(mutex);
    last = {px, py};
    reporter = std::this_thread::get_id();
  }));
  EXPECT_FALSE(watch->start([](int32_t, int32_t) {}));  // one watcher thread only
  for (auto [px, py] : {std::pair<int16_t, int16_t>{321, 234}, {1500, 900}, {3000, 40}}) {
    x.move_pointer(px, py);
    EXPECT_TRUE(wait_until([&] {
      std::lock_guard lock(mutex);
      return last == std::pair<int32_t, int32_t>{px, py};
    })) << px
        << "," << py;
  }
  std::lock_guard lock(mutex);
  EXPECT_NE(reporter, std::this_thread::get_id());
}

TEST_F(X11Pointer, ReportsNothingWhileNotWatching) {
  std::atomic<int> reports{0};
  std::atomic<int32_t> last_x{-1};
  watch->set_watching(false);
  ASSERT_TRUE(watch->start([&](int32_t px, int32_t) {
    last_x = px;
    ++reports;
  }));
  x.move_pointer(400, 400);
  x.move_pointer(450, 400);
  x.sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reports, 0);
  watch->set_watching(true);
  x.sync();
  x.move_pointer(500, 400);
  EXPECT_TRUE(wait_until([&] { return last_x == 500; }));
}

// A warp makes no raw motion, and the pointer may already rest in the strip
// when click-through comes on: each start of watching reads the position.
TEST_F(X11Pointer, ReportsWhereThePointerRestsWhenWatchingBegins) {
  std::mutex mutex;
  std::vector<std::pair<int32_t, int32_t>> reports;
  auto reported = [&](std::pair<int32_t, int32_t> at) {
    std::lock_guard lock(mutex);
    return std::find(reports.begin(), reports.end(), at) != reports.end();
  };
  watch->set_watching(false);
  ASSERT_TRUE(watch->start([&](int32_t px, int32_t py) {
    std::lock_guard lock(mutex);
    reports.emplace_back(px, py);
  }));
  xcb_warp_pointer(x.connection(), XCB_NONE, x.root(), 0, 0, 0, 0, 640, 360);
  x.sync();
  watch->set_watching(true);
  EXPECT_TRUE(wait_until([&] { return reported({640, 360}); }));

  // Off and on again without a move: the same position is reported anew.
  watch->set_watching(false);
  {
    std::lock_guard lock(mutex);
    reports.clear();
  }
  watch->set_watching(true);
  EXPECT_TRUE(wait_until([&] { return reported({640, 360}); }));
}

TEST_F(X11Pointer, TargetGivesTheScreenRectangleAndTheInputRegionState) {
  auto window = x.create_window(400, 300, 200, 150, true);
  auto target = watch->target(window);
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(*target, (platform::PointerTarget{400, 300, 600, 450, false}));
  ASSERT_TRUE(watch->set_ignores_pointer(window, true));
  EXPECT_TRUE(ignores(window));
  ASSERT_TRUE(watch->set_ignores_pointer(window, false));
  EXPECT_FALSE(ignores(window));

  x.destroy_window(window);
  EXPECT_FALSE(watch->target(window));
  EXPECT_FALSE(watch->set_ignores_pointer(window, true));
}

TEST_F(X11Pointer, AnEmptyInputRegionLetsClicksThroughToTheWindowBelow) {
  auto below = x.create_window(100, 500, 300, 200, true, XCB_EVENT_MASK_BUTTON_PRESS);
  auto above = x.create_window(100, 500, 300, 200, true, XCB_EVENT_MASK_BUTTON_PRESS);
  EXPECT_EQ(click_at(250, 600), above);
  ASSERT_TRUE(watch->set_ignores_pointer(above, true));
  EXPECT_EQ(click_at(250, 600), below);
  ASSERT_TRUE(watch->set_ignores_pointer(above, false));
  EXPECT_EQ(click_at(250, 600), above);
}

TEST_F(X11Pointer, TheHookKeepsTheStripClickableAndTheRestClickThrough) {
  auto below = x.create_window(600, 200, 400, 300, true, XCB_EVENT_MASK_BUTTON_PRESS);
  auto overlay = x.create_window(600, 200, 400, 300, true, XCB_EVENT_MASK_BUTTON_PRESS);
  overlay_globals().main_hwnd = overlay;
  overlay_globals().drag_strip_height = 48;
  platform::PointerWatch* raw = watch.get();
  watch->track_window(overlay);  // as installed: its rectangle kept between moves
  ASSERT_TRUE(watch->start(
      [this, raw](int32_t px, int32_t py) { click_through_mouse_hook(state, *raw, px, py); }));

  // Off: moving below the strip changes nothing.
  x.move_pointer(800, 400);
  x.move_pointer(801, 401);
  EXPECT_EQ(click_at(800, 400), overlay);

  // On, as the framework would leave it: the whole window ignores the pointer.
  state.click_through.set(true);
  ASSERT_TRUE(watch->set_ignores_pointer(overlay, true));
  x.move_pointer(800, 240);  // into the strip (top 200 + 48)
  EXPECT_TRUE(wait_until([&] { return !ignores(overlay); }));
  EXPECT_EQ(click_at(800, 248), overlay);
  x.move_pointer(800, 249);
  EXPECT_TRUE(wait_until([&] { return ignores(overlay); }));
  EXPECT_EQ(click_at(800, 400), below);
  x.move_pointer(1000, 210);  // the right edge counts as inside
  EXPECT_TRUE(wait_until([&] { return !ignores(overlay); }));
}

// The watcher keeps the overlay's rectangle and input region between moves;
// each step below changes the window from this test's own connection, then
// moves the pointer where a stale copy would make the hook decide wrongly.
TEST_F(X11StripHook, TheHeldRectangleFollowsMovesAndResizes) {
  auto window = x.create_window(600, 200, 400, 300, true);
  start_hook(window);
  struct Step {
    const char* what;
    std::optional<std::array<int16_t, 4>> geometry;  // configured before the move
    int16_t px, py;
    platform::PointerTarget held;
    bool open;
  };
  const Step steps[] = {
      {"below the strip", {}, 800, 400, {600, 200, 1000, 500, true}, false},
      {"into the strip", {}, 800, 220, {600, 200, 1000, 500, false}, true},
      {"moved away, the pointer in the old strip",
       std::array<int16_t, 4>{100, 600, 400, 300},
       801,
       221,
       {100, 600, 500, 900, true},
       false},
      {"into the moved strip", {}, 300, 620, {100, 600, 500, 900, false}, true},
      {"out of it", {}, 300, 800, {100, 600, 500, 900, true}, false},
      {"widened, where the old width ended",
       std::array<int16_t, 4>{100, 600, 700, 300},
       750,
       630,
       {100, 600, 800, 900, false},
       true},
      {"below the strip again", {}, 750, 850, {100, 600, 800, 900, true}, false},
      {"raised, its strip now rows above",
       std::array<int16_t, 4>{100, 500, 700, 300},
       300,
       520,
       {100, 500, 800, 800, false},
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.geometry) {
      const auto& [left, top, width, height] = *step.geometry;
      x.configure(window, left, top, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    }
    EXPECT_EQ(report_at(step.px, step.py), step.held);
    EXPECT_EQ(strip_open(), step.open);
  }
}

// The toolkit, or anything else, may set the region behind the watcher's
// back; the hook then repairs it on the next move.
TEST_F(X11StripHook, AnInputRegionSetByAnotherClientIsSeen) {
  auto window = x.create_window(600, 200, 400, 300, true);
  start_hook(window);
  ASSERT_EQ(report_at(800, 220), (platform::PointerTarget{600, 200, 1000, 500, false}));
  ASSERT_TRUE(strip_open());

  x.set_input_empty(window, true);  // closed while the pointer is in the strip
  EXPECT_EQ(report_at(801, 221), (platform::PointerTarget{600, 200, 1000, 500, false}));
  EXPECT_TRUE(strip_open());

  EXPECT_EQ(report_at(800, 400), (platform::PointerTarget{600, 200, 1000, 500, true}));
  EXPECT_FALSE(strip_open());
  x.set_input_empty(window, false);  // opened while the pointer is below the strip
  EXPECT_EQ(report_at(801, 401), (platform::PointerTarget{600, 200, 1000, 500, true}));
  EXPECT_FALSE(strip_open());
}

// A window manager's frame moves its client without telling the client;
// here a plain parent window plays the frame.
TEST_F(X11StripHook, FollowsTheWindowIntoAParentAndAlongWithIt) {
  auto parent = x.create_window(200, 100, 1000, 700, true);
  auto window = x.create_window(600, 200, 400, 300, true);
  start_hook(window);
  ASSERT_EQ(report_at(800, 220), (platform::PointerTarget{600, 200, 1000, 500, false}));

  xcb_reparent_window(x.connection(), window, parent, 50, 50);
  x.sync();
  EXPECT_EQ(report_at(801, 221), (platform::PointerTarget{250, 150, 650, 450, true}));
  EXPECT_EQ(report_at(300, 160), (platform::PointerTarget{250, 150, 650, 450, false}));
  EXPECT_TRUE(strip_open());

  x.configure(parent, 300, 300);
  EXPECT_EQ(report_at(301, 161), (platform::PointerTarget{350, 350, 750, 650, true}));
  EXPECT_EQ(report_at(500, 360), (platform::PointerTarget{350, 350, 750, 650, false}));

  // Out again, as a window manager lets a window go; the old parent no
  // longer matters.
  xcb_reparent_window(x.connection(), window, x.root(), 700, 100);
  x.sync();
  x.configure(parent, 0, 0);
  EXPECT_EQ(report_at(501, 361), (platform::PointerTarget{700, 100, 1100, 400, true}));
  EXPECT_EQ(report_at(900, 120), (platform::PointerTarget{700, 100, 1100, 400, false}));
  EXPECT_TRUE(strip_open());
}

// Tracking another window drops the first one's rectangle.
TEST_F(X11StripHook, TrackingAnotherWindowReadsThatOne) {
  auto first = x.create_window(600, 200, 400, 300, true);
  auto second = x.create_window(100, 600, 300, 200, true);
  start_hook(first);
  ASSERT_EQ(report_at(800, 220), (platform::PointerTarget{600, 200, 1000, 500, false}));
  ASSERT_TRUE(watch->set_ignores_pointer(second, true));
  overlay = second;
  overlay_globals().main_hwnd = second;
  watch->track_window(second);
  EXPECT_EQ(report_at(200, 620), (platform::PointerTarget{100, 600, 400, 800, false}));
  EXPECT_TRUE(strip_open());
}

// A destroyed overlay gives errors, not a rectangle kept from before.
TEST_F(X11StripHook, AWindowGoneGivesNoRectangle) {
  auto window = x.create_window(600, 200, 400, 300, true);
  start_hook(window);
  ASSERT_TRUE(report_at(800, 220));
  x.destroy_window(window);
  EXPECT_EQ(report_at(801, 221), std::nullopt);
  EXPECT_EQ(report_at(802, 222), std::nullopt);
}

}  // namespace
}  // namespace app::testing
