#pragma once
// Monitors and screen copies.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "desktop/types.h"

namespace platform {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, row-major, R G B A
};

// The text when a copy was made but its pixels could not be read back.
inline constexpr std::string_view kReadBackFailedText = "Get RGBA data failed";

class Screen {
 public:
  virtual ~Screen() = default;
  // Every monitor in the window system's order, listed afresh on each call.
  virtual std::expected<std::vector<desktop::Monitor>, std::string> monitors() = 0;
  // The monitor's full rectangle in physical pixels, showing what lies
  // behind the windows left out. Safe to call from several threads at once.
  virtual std::expected<RgbaImage, std::string> capture(const desktop::Monitor& monitor) = 0;
  // The windows every later capture leaves out, as if they were not on the
  // screen (with the frames a window manager put them in); none at first.
  virtual void leave_out(std::vector<desktop::NativeHandle> windows) = 0;
};

}  // namespace platform
