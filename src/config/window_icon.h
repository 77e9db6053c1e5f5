#pragma once
// The window icon both windows get: 32 x 32, 8-bit RGBA, drawn at compile time.

#include <cstdint>
#include <span>

namespace config {

struct WindowIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

WindowIcon window_icon();

}  // namespace config
