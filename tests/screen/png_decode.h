#pragma once
// Reads a PNG data URL back for tests: the header fields, the chunk names and
// the decoded RGBA pixels.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace screen::testing {

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bit_depth = 0;
  uint8_t colour_type = 0;
  uint8_t interlace = 0;
  std::vector<std::string> chunks;
  platform::RgbaImage image;
};

// Strict: nullopt unless the text is the prefix followed by padded standard
// base64 of a PNG that libpng decodes.
std::optional<std::vector<uint8_t>> decode_base64(const std::string& text);
std::optional<DecodedPng> decode_png_data_url(const std::string& url);

}  // namespace screen::testing
