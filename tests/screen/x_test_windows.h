#pragma once
// Windows a test puts on the real X screen: a solid colour, text (dark on
// white unless told otherwise), or a window that counts the wheel buttons it
// receives. Each is an
// override-redirect window (placed exactly, no frame) destroyed with its
// owner. Without an X display the client is not ok() and tests skip.

#include <xcb/xcb.h>

#include <sys/types.h>
#include <chrono>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace screen::testing {

bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

class TestWindows {
 public:
  TestWindows();
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  bool ok() const { return connection_ != nullptr; }

  xcb_window_t solid(int16_t x, int16_t y, uint16_t width, uint16_t height, uint32_t rgb);
  xcb_window_t text(int16_t x, int16_t y, uint16_t width, uint16_t height,
                    const std::vector<std::string>& lines, double font_px,
                    uint32_t background = 0xffffff, uint32_t ink = 0x000000);
  // Listens for button presses; wheel_presses() reads what arrived so far.
  xcb_window_t wheel_log(int16_t x, int16_t y, uint16_t width, uint16_t height);
  // Buttons 4 (up) and 5 (down) in arrival order.
  const std::vector<uint8_t>& wheel_presses();

 private:
  xcb_window_t create(int16_t x, int16_t y, uint16_t width, uint16_t height, uint32_t mask,
                      uint32_t value, uint32_t event_mask);
  void sync();

  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::vector<xcb_window_t> windows_;
  std::vector<xcb_pixmap_t> pixmaps_;
  std::vector<uint8_t> presses_;
};

// An Xvfb of its own (1280 × 800, no window manager, no compositing manager)
// that DISPLAY names while this object lives; stopped by its pid after.
class PrivateDisplay {
 public:
  PrivateDisplay();
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::optional<std::string> saved_;
};

#define REQUIRE_X(windows)                                                           \
  do {                                                                               \
    if (!(windows).ok()) GTEST_SKIP() << "needs an X display (scripts/test-env.sh)"; \
  } while (0)

}  // namespace screen::testing
