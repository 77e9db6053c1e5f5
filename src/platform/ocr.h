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

// Tesseract with the English model, one engine for the process behind a
// lock. The engine is made on first use and again after a failed attempt, so
// a model installed while the program runs is picked up.
std::shared_ptr<OcrEngine> tesseract_ocr();

}  // namespace platform
