// Runs after the other X tests: the window manager reacts to these windows
// (focus, raising, frames) in its own time, and nothing else should see that.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <functional>
#include <tuple>
#include <utility>

#include "platform/linux/backends.h"
#include "platform/pointer_watch.h"
#include "pointer_hook_fixture.h"
#include "x11_fixture.h"

namespace app::testing {
namespace {

// Under a reparenting window manager the input region has to reach the
// frame, which the manager does in its own time. Whether a click then
// reaches an unfocused window is the manager's focus policy, so this checks
// where the server sends the pointer.
TEST(X11ManagedWindow, AnEmptyInputRegionLetsThePointerThrough) {
  XClient x;
  REQUIRE_X(x);
  auto watch = platform::x11_pointer_watch();
  ASSERT_TRUE(watch);
  auto below = x.create_window(100, 500, 300, 200, false);
  auto above = x.create_window(100, 500, 300, 200, false);

  // Framed, and placed where it will stay.
  platform::PointerTarget placed;
  int stable = 0;
  ASSERT_TRUE(wait_until([&] {
    auto now = watch->target(above);
    if (!now || x.top_level(above) == above || x.top_level(below) == below) return false;
    stable = *now == placed ? stable + 1 : 0;
    placed = *now;
    return stable >= 10;
  }));
  x.move_pointer(static_cast<int16_t>((placed.left + placed.right) / 2),
                 static_cast<int16_t>((placed.top + placed.bottom) / 2));
  EXPECT_TRUE(wait_until([&] { return x.window_under_pointer() == above; }));
  ASSERT_TRUE(watch->set_ignores_pointer(above, true));
  EXPECT_TRUE(wait_until([&] { return x.window_under_pointer() == below; }));
  ASSERT_TRUE(watch->set_ignores_pointer(above, false));
  EXPECT_TRUE(wait_until([&] { return x.window_under_pointer() == above; }));
}

class X11ManagedStrip : public X11StripHook {
 protected:
  // The window's rectangle once it is (or is no longer) in a frame and has
  // stopped moving.
  std::array<int32_t, 4> settled(xcb_window_t window, bool framed) {
    std::array<int32_t, 4> last{};
    int stable = 0;
    EXPECT_TRUE(wait_until([&] {
      auto now = x.screen_rect(window);
      if (!now || (x.top_level(window) != window) != framed) {
        stable = 0;
        return false;
      }
      stable = *now == last ? stable + 1 : 0;
      last = *now;
      return stable >= 10;
    })) << (framed ? "never framed" : "never unframed");
    return last;
  }
  // Unmapped, flagged and mapped anew, as the program takes its window out
  // of the manager's hands to park it and gives it back.
  void remap(xcb_window_t window, bool override_redirect, int16_t left, int16_t top) {
    xcb_unmap_window(x.connection(), window);
    x.sync();
    settled(window, false);
    const uint32_t flag = override_redirect ? 1u : 0u;
    xcb_change_window_attributes(x.connection(), window, XCB_CW_OVERRIDE_REDIRECT, &flag);
    x.configure(window, left, top);
    xcb_map_window(x.connection(), window);
    x.sync();
    // A manager places a window it frames anew by its own rules; asked
    // again once it is managed, it moves it there.
    if (!override_redirect) {
      settled(window, true);
      x.configure(window, left, top);
    }
  }
  // A point in the strip, `dx` pixels in from the left.
  static std::pair<int16_t, int16_t> in_strip(const std::array<int32_t, 4>& rect, int dx) {
    return {static_cast<int16_t>(rect[0] + dx), static_cast<int16_t>(rect[1] + 10 + dx % 20)};
  }
};

// The overlay in a reparenting manager's frame: moved by the manager, by its
// frame alone, parked outside the manager's hands and framed again. After
// each, a move in the old strip closes the strip and one in the new opens it.
TEST_F(X11ManagedStrip, TheHeldRectangleFollowsTheWindowThroughItsFrame) {
  auto window = x.create_window(300, 300, 400, 300, false);
  const auto placed = settled(window, true);
  start_hook(window);
  auto [px, py] = in_strip(placed, 50);
  EXPECT_EQ(report_at(px, py), at(placed, false));
  EXPECT_TRUE(strip_open());

  struct Step {
    const char* what;
    std::function<std::array<int32_t, 4>()> change;
  };
  const Step steps[] = {
      {"moved by the manager on request",
       [&] {
         x.configure(window, 700, 450);
         return settled(window, true);
       }},
      {"its frame moved alone, the client told nothing",
       [&] {
         x.configure(x.top_level(window), 150, 150);
         return settled(window, true);
       }},
      {"parked: override-redirect, mapped anew",
       [&] {
         remap(window, true, 1300, 600);
         return settled(window, false);
       }},
      {"framed again",
       [&] {
         remap(window, false, 200, 250);
         return settled(window, true);
       }},
  };
  auto before = placed;
  int dx = 51;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto now = step.change();
    ASSERT_NE(now, before);
    // In the old strip, outside the window now.
    std::tie(px, py) = in_strip(before, dx++);
    ASSERT_FALSE(now[0] <= px && px <= now[2] && now[1] <= py && py <= now[3]);
    EXPECT_EQ(report_at(px, py), at(now, true));
    EXPECT_FALSE(strip_open());
    std::tie(px, py) = in_strip(now, dx++);
    EXPECT_EQ(report_at(px, py), at(now, false));
    EXPECT_TRUE(strip_open());
    before = now;
  }
}

}  // namespace
}  // namespace app::testing
