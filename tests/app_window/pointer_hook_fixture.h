#pragma once
// The strip hook over a real X11 pointer watcher, with click-through on and
// one window as the overlay. Every report records where the pointer was and
// what the watcher held for the overlay right after the hook had run, so a
// test can move or reshape the window behind the watcher's back and check
// that the next move sees the change.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/click_through.h"
#include "app/overlay_state.h"
#include "platform/linux/backends.h"
#include "platform/pointer_watch.h"
#include "x11_fixture.h"

namespace app::testing {

// A real X11 pointer watcher and a client of our own, with the overlay's
// globals fresh for each test.
class X11Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X(x);
    reset_overlay_globals_for_testing();
    watch = platform::x11_pointer_watch();
    ASSERT_TRUE(watch);
  }
  void TearDown() override {
    watch.reset();  // the thread ends before the globals change under it
    reset_overlay_globals_for_testing();
  }

  XClient x;
  OverlayState state;  // outlives the watcher's thread
  std::shared_ptr<platform::PointerWatch> watch;
};

class X11StripHook : public X11Watch {
 protected:
  // Click-through on, as the framework leaves it: the whole window ignores
  // the pointer until the hook opens the strip.
  void start_hook(xcb_window_t window) {
    overlay = window;
    overlay_globals().main_hwnd = window;
    overlay_globals().drag_strip_height = 48;
    state.click_through.set(true);
    ASSERT_TRUE(watch->set_ignores_pointer(window, true));
    watch->track_window(window);
    platform::PointerWatch* raw = watch.get();  // `watch` is emptied before the thread ends
    ASSERT_TRUE(watch->start([this, raw](int32_t px, int32_t py) {
      click_through_mouse_hook(state, *raw, px, py);
      auto held = raw->target(overlay);
      std::lock_guard lock(mutex_);
      last_at_ = {px, py};
      last_held_ = held ? std::optional(*held) : std::nullopt;
    }));
  }

  // Moves the pointer there (somewhere else than the last report) and waits
  // for the report; what the watcher then held for the overlay.
  std::optional<platform::PointerTarget> report_at(int16_t px, int16_t py) {
    x.move_pointer(px, py);
    std::optional<platform::PointerTarget> held;
    const bool reported = wait_until([&] {
      std::lock_guard lock(mutex_);
      held = last_held_;
      return last_at_ == std::pair<int32_t, int32_t>{px, py};
    });
    EXPECT_TRUE(reported) << "no report at " << px << "," << py;
    return held;
  }

  // Whether the server lets the pointer reach the overlay (the hook's
  // requests are complete when its report is recorded).
  bool strip_open() { return x.input_rectangles(overlay) > 0; }

  static platform::PointerTarget at(const std::array<int32_t, 4>& rect, bool ignores) {
    return {rect[0], rect[1], rect[2], rect[3], ignores};
  }

  std::atomic<xcb_window_t> overlay{0};

 private:
  std::mutex mutex_;
  std::pair<int32_t, int32_t> last_at_{-1, -1};
  std::optional<platform::PointerTarget> last_held_;
};

}  // namespace app::testing
