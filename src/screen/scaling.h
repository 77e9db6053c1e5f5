#pragma once
// Downscaling of captured images so that their larger side stays within a bound.

#include <cstdint>
#include <vector>

#include "desktop/types.h"
#include "platform/screen.h"

namespace screen {

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size that fits inside max_side × max_side with the aspect ratio kept:
// unchanged when the larger side is already within the bound, otherwise the
// larger side becomes max_side and the other is rounded half away from zero,
// never below one pixel.
ImageSize fit_within(ImageSize size, uint32_t max_side);

// Resamples with a separable triangle (tent) filter when the image is larger
// than the bound; returns the image untouched otherwise. Fails when the pixel
// buffer does not match the image's size.
base::Result<platform::RgbaImage> scale_to_fit(platform::RgbaImage image, uint32_t max_side);

}  // namespace screen
