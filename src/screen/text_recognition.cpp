#include "screen/text_recognition.h"

#include "screen/monitor_capture.h"
#include "screen/scaling.h"

namespace screen {

desktop::Result<std::string> ocr_image(platform::OcrEngine& engine, platform::RgbaImage image) {
  auto scaled = scale_to_fit(std::move(image), OCR_MAX_SIDE);
  if (!scaled) return desktop::fail(scaled.error());
  return engine.recognize(*scaled);
}

desktop::Result<std::string> ocr_monitor_at(platform::Screen& screen, platform::OcrEngine& engine,
                                            int32_t x, int32_t y) {
  auto image = capture_image_at(screen, x, y);
  if (!image) return desktop::fail(image.error());
  return ocr_image(engine, std::move(*image));
}

desktop::Result<std::string> ocr_all_monitors(platform::Screen& screen,
                                              platform::OcrEngine& engine) {
  auto monitors = screen.monitors();
  if (!monitors) return desktop::fail(monitors.error());
  std::string text;
  for (const auto& monitor : *monitors) {
    auto image = screen.capture(monitor);
    if (!image) return desktop::fail(image.error());
    auto part = ocr_image(engine, std::move(*image));
    if (!part) return desktop::fail(part.error());
    text += *part;
    text += '\n';
  }
  return text;
}

}  // namespace screen
