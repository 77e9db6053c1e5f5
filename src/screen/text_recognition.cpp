/*
 * Turns screen pixels into text, from a given image, from the monitor that holds a point, or from
 * every monitor in turn. Each path ends in ocr_image, which first scales the image to fit
 * OCR_MAX_SIDE and only then hands it to the engine. A failure from listing, capture, scaling or
 * recognition is returned as it is, and nothing partial is returned with it.
 */
#include "screen/text_recognition.h"

#include "screen/monitor_capture.h"
#include "screen/scaling.h"

namespace screen {

base::Result<std::string> ocr_image(platform::OcrEngine& engine, platform::RgbaImage image) {
  auto scaled = scale_to_fit(std::move(image), OCR_MAX_SIDE);
  if (!scaled) return base::fail(scaled.error());
  return engine.recognize(*scaled);
}

base::Result<std::string> ocr_monitor_at(platform::Screen& screen, platform::OcrEngine& engine,
                                         int32_t x, int32_t y) {
  auto image = capture_image_at(screen, x, y);
  if (!image) return base::fail(image.error());
  return ocr_image(engine, std::move(*image));
}

base::Result<std::string> ocr_all_monitors(platform::Screen& screen, platform::OcrEngine& engine) {
  auto monitors = screen.monitors();
  if (!monitors) return base::fail(monitors.error());
  std::string text;
  for (const auto& monitor : *monitors) {
    auto image = screen.capture(monitor);
    if (!image) return base::fail(image.error());
    auto part = ocr_image(engine, std::move(*image));
    if (!part) return base::fail(part.error());
    // The line feed after each part keeps one monitor's text apart from the next.
    text += *part;
    text += '\n';
  }
  return text;
}

}  // namespace screen
