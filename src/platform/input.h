#pragma once
// Synthetic pointer input: reading and moving the cursor, turning the wheel.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace platform {

class Input {
 public:
  virtual ~Input() = default;
  virtual std::expected<std::pair<int32_t, int32_t>, std::string> cursor_position() = 0;
  virtual std::expected<void, std::string> set_cursor_position(int32_t x, int32_t y) = 0;
  // Positive: away from the user (scroll up); one notch = 120.
  virtual std::expected<void, std::string> wheel(int32_t delta) = 0;
  // False where the wheel reaches only some programs (in a Wayland session,
  // only X11 ones): a scroll must then be seen on screen before its screens
  // are read.
  virtual bool wheel_reaches_every_window() const { return true; }
};

}  // namespace platform
