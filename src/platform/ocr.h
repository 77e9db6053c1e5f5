#pragma once
// Text recognition of an RGBA image.

#include <expected>
#include <string>

#include "platform/screen.h"

namespace platform {

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  virtual std::expected<std::string, std::string> recognize(const RgbaImage& image) = 0;
};

}  // namespace platform
