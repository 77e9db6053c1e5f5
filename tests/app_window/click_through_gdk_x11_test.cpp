// The installed pointer hook with a toolkit window as the overlay, the way
// the program has it: the toolkit keeps its own copy of the input region and
// drops pointer events outside it, so the strip must stay clickable for the
// toolkit too, not only for the X server.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "app/click_through.h"
#include "desktop/testing/fake_app.h"
#include "platform/linux/backends.h"
#include "platform/system_services.h"
#include "x11_fixture.h"

// Last: Xlib's macros would clash with the names above.
#include <gdk/gdkx.h>
#undef Bool
#undef None
#undef Status

namespace app::testing {
namespace {

// The overlay window: pointer handling switched through the toolkit's input
// region, as the framework's window does it.
class ToolkitOverlay : public desktop::testing::FakeWindow {
 public:
  explicit ToolkitOverlay(GdkWindow* window) : FakeWindow("main"), window_(window) {}
  base::Status set_ignore_cursor_events(bool ignore) override {
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(window_, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(window_, nullptr, 0, 0);
    }
    gdk_display_flush(gdk_window_get_display(window_));
    return FakeWindow::set_ignore_cursor_events(ignore);
  }

 private:
  GdkWindow* window_;
};

class ToolkitApp : public desktop::testing::FakeApp {
 public:
  std::shared_ptr<desktop::Window> get_window(std::string_view label) override {
    if (label == "main" && overlay) return overlay;
    return FakeApp::get_window(label);
  }
  std::shared_ptr<ToolkitOverlay> overlay;
};

class X11ToolkitStrip : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X(x);
    ASSERT_TRUE(gdk_ready());
    reset_overlay_globals_for_testing();
    below = x.create_window(600, 200, 400, 300, true, XCB_EVENT_MASK_BUTTON_PRESS);
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_TEMP;  // override-redirect: exactly where asked
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.x = 600;
    attributes.y = 200;
    attributes.width = 400;
    attributes.height = 300;
    attributes.event_mask = GDK_BUTTON_PRESS_MASK;
    window = gdk_window_new(nullptr, &attributes, GDK_WA_X | GDK_WA_Y);
    ASSERT_TRUE(window);
    gdk_window_show(window);
    gdk_display_sync(gdk_window_get_display(window));
    gdk_event_handler_set(
        [](GdkEvent* event, gpointer self) {
          auto* fixture = static_cast<X11ToolkitStrip*>(self);
          if (event->type == GDK_BUTTON_PRESS && event->button.window == fixture->window)
            ++fixture->toolkit_presses;
        },
        this, nullptr);
    overlay_xid = gdk_x11_window_get_xid(window);
    overlay_globals().main_hwnd = overlay_xid;
    overlay_globals().drag_strip_height = 48;
    app.overlay = std::make_shared<ToolkitOverlay>(window);
    auto services = std::make_shared<platform::SystemServices>();
    services->pointer = platform::x11_pointer_watch();
    ASSERT_TRUE(services->pointer);
    app.state().manage(services);
    app.state().manage(state);
    install_pointer_hook(app);
  }
  void TearDown() override {
    gdk_event_handler_set([](GdkEvent*, gpointer) {}, nullptr, nullptr);
    if (window) gdk_window_destroy(window);
    reset_overlay_globals_for_testing();
  }

  // The main loop: the hook's posted changes and the toolkit's events.
  void pump() {
    app.run_posted();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  bool wait(const std::function<bool()>& done) {
    return wait_until(done, std::chrono::seconds(10), [this] { pump(); });
  }
  void click() {
    x.button(1, true);
    x.button(1, false);
    x.sync();
  }

  XClient x;
  ToolkitApp app;
  std::shared_ptr<OverlayState> state = std::make_shared<OverlayState>();
  GdkWindow* window = nullptr;
  xcb_window_t overlay_xid = 0;
  xcb_window_t below = 0;
  int toolkit_presses = 0;
};

TEST_F(X11ToolkitStrip, TheToolkitGetsClicksInTheStripAndTheRestFallsThrough) {
  set_click_through(app, *app.overlay, *state, true);
  x.move_pointer(800, 400);
  x.move_pointer(800, 220);  // into the strip (top 200 + 48)
  ASSERT_TRUE(wait([&] { return x.input_rectangles(overlay_xid) > 0; }));
  click();
  EXPECT_TRUE(wait([&] { return toolkit_presses == 1; }));

  x.drain_events();
  x.move_pointer(800, 400);
  ASSERT_TRUE(wait([&] { return x.input_rectangles(overlay_xid) == 0; }));
  click();
  auto press = x.wait_event({XCB_BUTTON_PRESS}, std::chrono::seconds(5));
  ASSERT_TRUE(press);
  EXPECT_EQ(reinterpret_cast<xcb_button_press_event_t*>(press.get())->event, below);
  pump();
  EXPECT_EQ(toolkit_presses, 1);

  // Switched off, the whole window takes the pointer again.
  set_click_through(app, *app.overlay, *state, false);
  ASSERT_TRUE(wait([&] { return x.input_rectangles(overlay_xid) > 0; }));
  click();
  EXPECT_TRUE(wait([&] { return toolkit_presses == 2; }));
}

}  // namespace
}  // namespace app::testing
