#pragma once
// Captured images as PNG data URLs, the form in which they reach the model.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "desktop/types.h"
#include "platform/screen.h"

namespace screen {

// The larger side of an image sent to the model.
inline constexpr uint32_t CAPTURE_MAX_SIDE = 1568;

inline constexpr std::string_view kPngDataUrlPrefix = "data:image/png;base64,";

// One RGBA PNG (colour type 6, depth 8, not interlaced) at the fast deflate
// setting with adaptive row filters and no ancillary chunks.
base::Result<std::vector<uint8_t>> encode_png(const platform::RgbaImage& image);

// Padded standard base64 without line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);

// Scales to fit CAPTURE_MAX_SIDE, encodes as PNG and wraps it in a data URL.
base::Result<std::string> encode_png_data_url(platform::RgbaImage image);

}  // namespace screen
