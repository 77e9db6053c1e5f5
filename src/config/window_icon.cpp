#include "config/window_icon.h"

#include <array>

namespace config {

namespace {

constexpr int kSize = 32;
constexpr int kSamples = 4;  // per axis, for smooth edges

struct Rgba {
  int r, g, b, a;
};

// Shapes in a 32 x 32 space, tested at sample points; squared distances keep
// everything integral and therefore constant-evaluable. Coordinates are in
// 1/8 pixel units.
constexpr int kUnit = 8;

constexpr bool in_rounded_square(int x, int y) {
  constexpr int lo = 1 * kUnit, hi = 31 * kUnit, radius = 8 * kUnit;
  if (x < lo || x > hi || y < lo || y > hi) return false;
  int cx = x < lo + radius ? lo + radius : (x > hi - radius ? hi - radius : x);
  int cy = y < lo + radius ? lo + radius : (y > hi - radius ? hi - radius : y);
  int dx = x - cx, dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

constexpr int distance_squared_to_centre(int x, int y) {
  int dx = x - 16 * kUnit, dy = y - 16 * kUnit;
  return dx * dx + dy * dy;
}

constexpr bool in_ring(int x, int y) {
  int d = distance_squared_to_centre(x, y);
  return d <= (10 * kUnit) * (10 * kUnit) && d >= (7 * kUnit) * (7 * kUnit);
}

constexpr bool in_dot(int x, int y) {
  return distance_squared_to_centre(x, y) <= (3 * kUnit) * (3 * kUnit);
}

// A dark rounded tile with the accent-blue ring and a white centre: the
// overlay's own palette.
constexpr Rgba sample(int x, int y) {
  if (!in_rounded_square(x, y)) return {0, 0, 0, 0};
  if (in_dot(x, y)) return {245, 247, 250, 255};
  if (in_ring(x, y)) return {62, 176, 230, 255};
  return {13, 15, 21, 240};
}

constexpr std::array<uint8_t, kSize * kSize * 4> draw_icon() {
  std::array<uint8_t, kSize * kSize * 4> pixels{};
  constexpr int step = kUnit / kSamples;
  for (int py = 0; py < kSize; ++py) {
    for (int px = 0; px < kSize; ++px) {
      // Premultiply while averaging so edges do not darken, then un-premultiply.
      int r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          Rgba s = sample(px * kUnit + sx * step + step / 2, py * kUnit + sy * step + step / 2);
          r += s.r * s.a;
          g += s.g * s.a;
          b += s.b * s.a;
          a += s.a;
        }
      }
      size_t at = static_cast<size_t>(py * kSize + px) * 4;
      if (a > 0) {
        pixels[at + 0] = static_cast<uint8_t>(r / a);
        pixels[at + 1] = static_cast<uint8_t>(g / a);
        pixels[at + 2] = static_cast<uint8_t>(b / a);
      }
      pixels[at + 3] = static_cast<uint8_t>(a / (kSamples * kSamples));
    }
  }
  return pixels;
}

constexpr std::array<uint8_t, kSize* kSize* 4> kIconPixels = draw_icon();
static_assert(kIconPixels.size() == 4096);

}  // namespace

WindowIcon window_icon() {
  return {kSize, kSize, kIconPixels};
}

}  // namespace config
