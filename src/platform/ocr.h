#pragma once
// Text recognition of an RGBA image.

#include <expected>
#include <memory>
#include <string>

#include "platform/screen.h"

namespace platform {

// The answer when no recognition engine for the user's language can be made;
// the remedy names the package that holds the engine's English model.
inline constexpr std::string_view kOcrEngineUnavailableText =
    "OCR engine unavailable, install the tesseract-ocr-eng package.";

class OcrEngine {
 public:
  virtual ~OcrEngine() = default;
  // The whole recognised text as UTF-8; empty when the image has none.
  virtual std::expected<std::string, std::string> recognize(const RgbaImage& image) = 0;
};

}  // namespace platform
