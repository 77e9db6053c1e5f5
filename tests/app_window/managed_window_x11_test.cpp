// Runs after the other X tests: the window manager reacts to these windows
// (focus, raising, frames) in its own time, and nothing else should see that.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "platform/pointer_watch.h"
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

}  // namespace
}  // namespace app::testing
