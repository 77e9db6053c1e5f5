// Synthetic pointer input on X11 over an XCB connection of our own: the
// pointer is read and warped on the root window, and the wheel is turned by
// pressing and releasing buttons 4 (up) and 5 (down) through XTest.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/linux/backends.h"
#include "platform/linux/xcb_util.h"

namespace platform {
namespace {

using x11::Connection;
using x11::Reply;

constexpr int32_t kWheelNotch = 120;
constexpr uint8_t kWheelUpButton = 4;
constexpr uint8_t kWheelDownButton = 5;

class X11Input : public Input {
 public:
  X11Input(Connection connection, xcb_window_t root)
      : connection_(std::move(connection)), root_(root) {
    const auto* xtest = xcb_get_extension_data(connection_.get(), &xcb_test_id);
    has_xtest_ = xtest && xtest->present;
  }

  std::expected<std::pair<int32_t, int32_t>, std::string> cursor_position() override {
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(
        connection_.get(), xcb_query_pointer(connection_.get(), root_), &raw));
    Reply<xcb_generic_error_t> error(raw);
    if (!pointer) return std::unexpected(std::string("cannot read the pointer position"));
    return std::pair<int32_t, int32_t>{pointer->root_x, pointer->root_y};
  }

  std::expected<void, std::string> set_cursor_position(int32_t x, int32_t y) override {
    // The protocol carries 16-bit coordinates; hold far-off targets at its edge.
    auto to_int16 = [](int32_t v) {
      return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
    };
    auto cookie = xcb_warp_pointer_checked(connection_.get(), XCB_NONE, root_, 0, 0, 0, 0,
                                           to_int16(x), to_int16(y));
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
    if (error)
      return std::unexpected(
          fmt::format("moving the pointer failed: X error {}", error->error_code));
    return {};
  }

  std::expected<void, std::string> wheel(int32_t delta) override {
    if (!has_xtest_) return std::unexpected(std::string("the X server has no XTest extension"));
    std::lock_guard lock(mutex_);
    // Partial notches add up across calls, as a high-resolution wheel would.
    remainder_ += delta;
    const int32_t notches = remainder_ / kWheelNotch;
    remainder_ -= notches * kWheelNotch;
    const uint8_t button = notches > 0 ? kWheelUpButton : kWheelDownButton;
    for (int32_t i = 0; i < std::abs(notches); ++i) {
      for (uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
        auto cookie = xcb_test_fake_input_checked(connection_.get(), type, button, XCB_CURRENT_TIME,
                                                  XCB_NONE, 0, 0, 0);
        Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
        if (error)
          return std::unexpected(
              fmt::format("turning the wheel failed: X error {}", error->error_code));
      }
    }
    return {};
  }

 private:
  Connection connection_;
  xcb_window_t root_;
  bool has_xtest_ = false;
  std::mutex mutex_;
  int32_t remainder_ = 0;
};

}  // namespace

std::shared_ptr<Input> x11_input() {
  auto display = x11::connect_default();
  if (!display) return nullptr;
  return std::make_shared<X11Input>(std::move(display->connection), display->screen->root);
}

}  // namespace platform
