/*
 * Downscales RGBA images with a separable tent filter. fit_within picks the target size.
 * tent_weights works out, for each axis, every output pixel's first input index, its tap count and
 * its normalised weights. scale_to_fit runs a horizontal pass into a float buffer of premultiplied
 * sums, then a vertical pass that divides colour by alpha and writes bytes again. Both passes read
 * the same AxisWeights layout, with `stride` weights reserved per output position.
 */
#include "screen/scaling.h"

#include <algorithm>
#include <cmath>

namespace screen {
namespace {

// Tent weights of one axis: for every output position, the first input
// index it reads and the normalised weights from there on.
struct AxisWeights {
  // Index of the first input pixel each output position reads.
  std::vector<uint32_t> first;
  // How many of the position's `stride` weights are in use.
  std::vector<uint32_t> count;
  std::vector<float> weights;  // `stride` per output position
  uint32_t stride = 0;
};

AxisWeights tent_weights(uint32_t in, uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  // Radius one, widened by the reduction factor so every input pixel counts.
  const double support = std::max(1.0, scale);
  AxisWeights axis;
  // Room for every integer in centre ± support: at 3840 → 1568 the scale is about 2.449, ceil
  // gives 3 and the stride is 7.
  axis.stride = static_cast<uint32_t>(std::ceil(support)) * 2 + 1;
  axis.first.resize(out);
  axis.count.resize(out);
  axis.weights.assign(static_cast<size_t>(out) * axis.stride, 0.0f);
  for (uint32_t o = 0; o < out; ++o) {
    // The output pixel's centre in input coordinates: at scale 2, output 0 sits at input 0.5.
    const double centre = (o + 0.5) * scale - 0.5;
    const auto lo = static_cast<int64_t>(std::max(0.0, std::ceil(centre - support)));
    // Taps are clipped to the row; normalising below makes up the weight lost at an edge. At scale
    // 2, output 0 reads inputs 0, 1 and 2 with raw weights 0.75, 0.75 and 0.25, which become about
    // 0.43, 0.43 and 0.14.
    const auto hi = std::min<int64_t>(in - 1, static_cast<int64_t>(std::floor(centre + support)));
    float* w = &axis.weights[static_cast<size_t>(o) * axis.stride];
    double total = 0;
    uint32_t n = 0;
    for (int64_t i = lo; i <= hi && n < axis.stride; ++i, ++n) {
      const double weight = std::max(0.0, 1.0 - std::abs(i - centre) / support);
      w[n] = static_cast<float>(weight);
      total += weight;
    }
    if (total <= 0) {  // a sample that falls between pixels at the very edge
      n = 1;
      w[0] = 1.0f;
      total = 1.0;
    }
    for (uint32_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / total);
    // Capped at in − 1 so that the single fallback tap reads a real pixel.
    axis.first[o] = static_cast<uint32_t>(std::min<int64_t>(lo, in - 1));
    axis.count[o] = n;
  }
  return axis;
}

}  // namespace

ImageSize fit_within(ImageSize size, uint32_t max_side) {
  if (size.width == 0 || size.height == 0) return size;
  // A 1568×1000 image with a bound of 1568 comes back as it is.
  if (std::max(size.width, size.height) <= max_side) return size;
  // For 2000×1000 and a bound of 1568 the ratio is min(0.784, 1.568) = 0.784, which gives
  // 1568×784.
  const double ratio = std::min(static_cast<double>(max_side) / size.width,
                                static_cast<double>(max_side) / size.height);
  // std::round rounds halves away from zero, so 1462.5 becomes 1463.
  auto side = [&](uint32_t original) {
    return static_cast<uint32_t>(std::max(1.0, std::round(original * ratio)));
  };
  return {side(size.width), side(size.height)};
}

base::Result<platform::RgbaImage> scale_to_fit(platform::RgbaImage image, uint32_t max_side) {
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return base::fail("Image data does not match its size");
  const ImageSize target = fit_within({image.width, image.height}, max_side);
  // Unchanged sizes skip resampling, so small captures keep their exact pixels.
  if (target == ImageSize{image.width, image.height}) return image;

  // Two separable passes over premultiplied values, so transparent pixels
  // lend no colour to their neighbours.
  const AxisWeights across = tent_weights(image.width, target.width);
  const AxisWeights down = tent_weights(image.height, target.height);

  // Target width by original height, four floats per pixel, holding the horizontal pass's
  // premultiplied sums.
  std::vector<float> rows(static_cast<size_t>(target.width) * image.height * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* in = &image.pixels[static_cast<size_t>(y) * image.width * 4];
    float* out = &rows[static_cast<size_t>(y) * target.width * 4];
    for (uint32_t x = 0; x < target.width; ++x, out += 4) {
      const float* w = &across.weights[static_cast<size_t>(x) * across.stride];
      float r = 0, g = 0, b = 0, a = 0;
      const uint8_t* p = in + static_cast<size_t>(across.first[x]) * 4;
      for (uint32_t k = 0; k < across.count[x]; ++k, p += 4) {
        // Each tap's weight is scaled by its alpha, so a pixel with alpha 0 adds nothing to any
        // channel; `a` sums weight × alpha.
        const float wa = w[k] * p[3];
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        a += wa;
      }
      out[0] = r;
      out[1] = g;
      out[2] = b;
      out[3] = a;
    }
  }

  platform::RgbaImage scaled;
  scaled.width = target.width;
  scaled.height = target.height;
  scaled.pixels.resize(static_cast<size_t>(target.width) * target.height * 4);
  const size_t row_floats = static_cast<size_t>(target.width) * 4;
  std::vector<float> sum(row_floats);
  for (uint32_t y = 0; y < target.height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* w = &down.weights[static_cast<size_t>(y) * down.stride];
    for (uint32_t k = 0; k < down.count[y]; ++k) {
      // The input rows of this output row, taken from the horizontal pass.
      const float* row = &rows[(down.first[y] + k) * row_floats];
      for (size_t i = 0; i < row_floats; ++i) sum[i] += w[k] * row[i];
    }
    uint8_t* out = &scaled.pixels[y * row_floats];
    for (size_t i = 0; i < row_floats; i += 4) {
      // Dividing by the summed alpha undoes the premultiplication: half opaque red (255, 0, 0,
      // 255) and half transparent blue (0, 0, 255, 0) give red 255, blue 0 and alpha lround(127.5)
      // = 128.
      const float a = sum[i + 3];
      auto colour = [&](float premultiplied) {
        return static_cast<uint8_t>(std::clamp(std::lround(premultiplied / a), 0L, 255L));
      };
      if (a > 0) {
        out[i] = colour(sum[i]);
        out[i + 1] = colour(sum[i + 1]);
        out[i + 2] = colour(sum[i + 2]);
      } else {
        // A fully transparent result gets black colour channels.
        out[i] = out[i + 1] = out[i + 2] = 0;
      }
      out[i + 3] = static_cast<uint8_t>(std::clamp(std::lround(a), 0L, 255L));
    }
  }
  return scaled;
}

}  // namespace screen
