#pragma once
// Reading the text on the screen: monitors are chosen and captured as for
// images, then handed to the recognition engine.

#include <cstdint>
#include <string>

#include "desktop/types.h"
#include "platform/ocr.h"
#include "platform/screen.h"

namespace screen {

// Larger images are scaled down to this side before recognition; monitors up
// to it are read at full resolution.
inline constexpr uint32_t OCR_MAX_SIDE = 2600;

base::Result<std::string> ocr_image(platform::OcrEngine& engine, platform::RgbaImage image);

base::Result<std::string> ocr_monitor_at(platform::Screen& screen, platform::OcrEngine& engine,
                                         int32_t x, int32_t y);

// Every monitor's text followed by one line feed, in listing order; the
// empty text with no monitors. The first failure discards what was read.
base::Result<std::string> ocr_all_monitors(platform::Screen& screen, platform::OcrEngine& engine);

}  // namespace screen
