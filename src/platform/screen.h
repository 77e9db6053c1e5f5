#pragma once
// Monitors and screen copies.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "desktop/types.h"

namespace platform {

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4, row-major, R G B A
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual std::expected<std::vector<desktop::Monitor>, std::string> monitors() = 0;
  virtual std::expected<RgbaImage, std::string> capture(const desktop::Monitor& monitor) = 0;
};

}  // namespace platform
