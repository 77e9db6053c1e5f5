#include "screen/scaling.h"

#include <stb/stb_image_resize.h>

#include <algorithm>
#include <cmath>

namespace screen {

ImageSize fit_within(ImageSize size, uint32_t max_side) {
  if (size.width == 0 || size.height == 0) return size;
  if (std::max(size.width, size.height) <= max_side) return size;
  const double ratio = std::min(static_cast<double>(max_side) / size.width,
                                static_cast<double>(max_side) / size.height);
  // std::round rounds halves away from zero, so 1462.5 becomes 1463.
  auto side = [&](uint32_t original) {
    return static_cast<uint32_t>(std::max(1.0, std::round(original * ratio)));
  };
  return {side(size.width), side(size.height)};
}

desktop::Result<platform::RgbaImage> scale_to_fit(platform::RgbaImage image, uint32_t max_side) {
  const ImageSize target = fit_within({image.width, image.height}, max_side);
  if (target == ImageSize{image.width, image.height}) return image;

  platform::RgbaImage scaled;
  scaled.width = target.width;
  scaled.height = target.height;
  scaled.pixels.resize(static_cast<size_t>(target.width) * target.height * 4);
  // Straight (not premultiplied) alpha in channel 3; the tent filter's support
  // widens with the reduction factor inside the resizer.
  const int done = stbir_resize_uint8_generic(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
      static_cast<int>(image.width * 4), scaled.pixels.data(), static_cast<int>(target.width),
      static_cast<int>(target.height), static_cast<int>(target.width * 4), 4, 3, 0,
      STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!done) return desktop::fail("Scaling the image failed");
  return scaled;
}

}  // namespace screen
