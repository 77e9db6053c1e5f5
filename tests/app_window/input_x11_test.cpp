/*
 * Checks the X11 input backend on a live server: a pointer move reads back the same coordinates,
 * and wheel amounts turn into button 4 and 5 presses seen by a window under the pointer.
 */
#include <gtest/gtest.h>

#include "platform/input.h"
#include "platform/linux/backends.h"
#include "x11_fixture.h"

namespace app::testing {
namespace {

TEST(X11Input, MovesAndReadsThePointer) {
  XClient x;
  REQUIRE_X(x);
  auto input = platform::x11_input();
  ASSERT_TRUE(input);
  for (auto [px, py] : {std::pair{10, 20}, std::pair{2500, 700}}) {
    ASSERT_TRUE(input->set_cursor_position(px, py));
    auto where = input->cursor_position();
    ASSERT_TRUE(where) << where.error();
    EXPECT_EQ(*where, (std::pair<int32_t, int32_t>{px, py}));
  }
}

TEST(X11Input, TurnsTheWheelInWholeNotches) {
  XClient x;
  REQUIRE_X(x);
  auto input = platform::x11_input();
  ASSERT_TRUE(input);
  auto window = x.create_window(50, 50, 200, 200, true, XCB_EVENT_MASK_BUTTON_PRESS);
  ASSERT_TRUE(input->set_cursor_position(150, 150));
  x.drain_events();

  auto next_button = [&] {
    auto event = x.wait_event({XCB_BUTTON_PRESS}, std::chrono::seconds(3));
    // A timeout yields 0, which is no X button number, so the last check can assert that nothing
    // more was pressed.
    return event ? reinterpret_cast<xcb_button_press_event_t*>(event.get())->detail : 0;
  };
  // -240 comes out as two presses of button 5 and 60+60 as one press of button 4, so the backend
  // emits one press per 120 units and keeps the remainder between calls.
  ASSERT_TRUE(input->wheel(-240));
  EXPECT_EQ(next_button(), 5);
  EXPECT_EQ(next_button(), 5);
  ASSERT_TRUE(input->wheel(60));  // half a notch: nothing yet
  ASSERT_TRUE(input->wheel(60));
  EXPECT_EQ(next_button(), 4);
  EXPECT_EQ(next_button(), 0);
  (void)window;
}

}  // namespace
}  // namespace app::testing
