/*
 * Reads several screens by scrolling between captures, then puts the content and the cursor back.
 * scroll_through holds the loop: it moves the cursor to the given point, captures the monitor
 * under it, hands each image to a consumer, scrolls down one screen with scroll_one_screen and
 * waits, and at the end scrolls up as many times as it scrolled down and restores the cursor.
 * capture_scroll and ocr_scroll differ only in their consumer. Where the input backend says the
 * wheel does not reach every window, same_outside compares the second capture with the first,
 * leaving out the overlay that in_image maps into image pixels.
 */
#include "screen/scroll_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "screen/monitor_capture.h"
#include "screen/png_data_url.h"
#include "screen/text_recognition.h"

namespace screen {
namespace {

// The overlay's rectangle in the pixels of `image`, a capture of `monitor`
// (the compositor's pixels may be more than the monitor's).
std::optional<ScreenRect> in_image(const std::optional<ScreenRect>& overlay,
                                   const desktop::Monitor& monitor,
                                   const platform::RgbaImage& image) {
  // Without an overlay, or for a monitor with no area, nothing is left out of the comparison.
  if (!overlay || monitor.size.width <= 0 || monitor.size.height <= 0) return std::nullopt;
  // A 1920×1080 monitor captured as 3840×2160 gives fx = fy = 2, so an overlay 100 pixels right of
  // the monitor's left edge starts at image x 200.
  const double fx = static_cast<double>(image.width) / monitor.size.width;
  const double fy = static_cast<double>(image.height) / monitor.size.height;
  // Floor for the start and ceil for the end round outward, so the rectangle covers every image
  // pixel the overlay touches at fractional factors.
  const auto x0 = static_cast<int32_t>(std::floor((overlay->x - monitor.position.x) * fx));
  const auto y0 = static_cast<int32_t>(std::floor((overlay->y - monitor.position.y) * fy));
  const auto x1 = static_cast<int32_t>(
      std::ceil((int64_t{overlay->x} + overlay->width - monitor.position.x) * fx));
  const auto y1 = static_cast<int32_t>(
      std::ceil((int64_t{overlay->y} + overlay->height - monitor.position.y) * fy));
  return ScreenRect{x0, y0, x1 - x0, y1 - y0};
}

// Reads `screens` screens with a downward scroll in between, handing each
// capture to `consume`, then undoes the scroll and the cursor move whether or
// not a screen failed.
base::Status scroll_through(platform::Screen& screen, platform::Input& input, int32_t x, int32_t y,
                            uint32_t frames, const Sleep& sleep,
                            const std::optional<ScreenRect>& overlay,
                            const std::function<base::Status(platform::RgbaImage)>& consume) {
  const uint32_t screens = clamp_frames(frames);
  // When the cursor cannot be read it stays where the scroll leaves it,
  // rather than jumping to a corner of the screen.
  std::optional<std::pair<int32_t, int32_t>> saved;
  if (auto where = input.cursor_position()) saved = *where;
  (void)input.set_cursor_position(x, y);

  // A single screen has nothing to compare with.
  const bool verify = !input.wheel_reaches_every_window() && screens > 1;
  std::optional<platform::RgbaImage> first;
  uint32_t scrolled = 0;
  base::Status outcome;
  for (uint32_t i = 1; i <= screens; ++i) {
    auto image = [&]() -> base::Result<platform::RgbaImage> {
      auto monitor = monitor_under_point(screen, x, y);
      if (!monitor) return base::fail(monitor.error());
      auto captured = screen.capture(*monitor);
      // `first` is set whenever this runs: with verify on, screen 1 stored it, and any failure on
      // screen 1 ended the loop before i reached 2.
      if (captured && verify && i == 2 &&
          same_outside(*first, *captured, in_image(overlay, *monitor, *captured)))
        return base::fail(std::string(kDidNotScrollText));
      return captured;
    }();
    // Only the second screen is compared with the first: a full-screen copy
    // need not live through the rest of the scroll.
    if (i == 2) first.reset();
    if (!image) {
      outcome = base::fail(image.error());
      break;
    }
    // A copy is kept before the consumer takes the image.
    if (verify && i == 1) first = *image;
    outcome = consume(std::move(*image));
    if (!outcome) break;
    // No scroll follows the last screen, so `scrolled` counts only scrolls made: 3 frames mean 2
    // down and later 2 up, and an early failure undoes only what was done.
    if (i < screens) {
      scroll_one_screen(input, ScrollDirection::down, sleep);
      sleep(SCROLL_SETTLE_PAUSE);
      ++scrolled;
    }
  }
  // The way back uses the same steps in the up direction, without the settle pause.
  for (uint32_t i = 0; i < scrolled; ++i) scroll_one_screen(input, ScrollDirection::up, sleep);
  if (saved) (void)input.set_cursor_position(saved->first, saved->second);
  return outcome;
}

}  // namespace

void sleep_for_real(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

uint32_t clamp_frames(uint32_t frames) {
  // 0 becomes 1, 20 becomes MAX_SCROLL_FRAMES (8), and 5 stays 5.
  if (frames == 0) return 1;
  return frames > MAX_SCROLL_FRAMES ? MAX_SCROLL_FRAMES : frames;
}

void scroll_one_screen(platform::Input& input, ScrollDirection direction, const Sleep& sleep) {
  const int32_t sign = static_cast<int32_t>(direction);
  int32_t previous = 0;
  for (int32_t k = 1; k <= SCROLL_STEPS; ++k) {
    // Cumulative targets keep rounding from piling up: going down, step 1 is −1440/14 = −102
    // (truncated toward zero), later steps are 102 or 103, and step 14 lands on exactly −1440.
    const int32_t target = k * sign * SCROLL_WHEEL_DISTANCE / SCROLL_STEPS;
    const int32_t step = target - previous;
    // A step of zero is skipped but its pause is still taken.
    if (step != 0) (void)input.wheel(step);
    sleep(SCROLL_STEP_PAUSE);
    previous = target;
  }
}

bool same_outside(const platform::RgbaImage& a, const platform::RgbaImage& b,
                  const std::optional<ScreenRect>& keep_out) {
  // Images of different sizes count as different, so a change of size never reads as "did not
  // scroll".
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
    return false;
  const size_t row = size_t{a.width} * 4;
  int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  if (keep_out) {
    // The rectangle is clipped to the image; one lying wholly outside leaves an empty range, and
    // every row is then compared whole.
    x0 = std::clamp<int64_t>(keep_out->x, 0, a.width);
    x1 = std::clamp<int64_t>(int64_t{keep_out->x} + keep_out->width, 0, a.width);
    y0 = std::clamp<int64_t>(keep_out->y, 0, a.height);
    y1 = std::clamp<int64_t>(int64_t{keep_out->y} + keep_out->height, 0, a.height);
  }
  for (uint32_t y = 0; y < a.height; ++y) {
    const uint8_t* pa = a.pixels.data() + y * row;
    const uint8_t* pb = b.pixels.data() + y * row;
    // Rows that cross the left-out rectangle are compared in two pieces, left of x0 and from x1 to
    // the row's end.
    if (y >= y0 && y < y1 && x1 > x0) {
      if (std::memcmp(pa, pb, static_cast<size_t>(x0) * 4) != 0) return false;
      if (std::memcmp(pa + x1 * 4, pb + x1 * 4, row - static_cast<size_t>(x1) * 4) != 0)
        return false;
    } else if (std::memcmp(pa, pb, row) != 0) {
      return false;
    }
  }
  return true;
}

base::Result<std::vector<std::string>> capture_scroll(platform::Screen& screen,
                                                      platform::Input& input, int32_t x, int32_t y,
                                                      uint32_t frames, const Sleep& sleep,
                                                      std::optional<ScreenRect> overlay) {
  std::vector<std::string> urls;
  auto outcome = scroll_through(screen, input, x, y, frames, sleep, overlay,
                                [&](platform::RgbaImage image) -> base::Status {
                                  auto url = encode_png_data_url(std::move(image));
                                  if (!url) return base::fail(url.error());
                                  urls.push_back(std::move(*url));
                                  return {};
                                });
  // On failure the URLs made so far are dropped.
  if (!outcome) return base::fail(outcome.error());
  return urls;
}

base::Result<std::string> ocr_scroll(platform::Screen& screen, platform::Input& input,
                                     platform::OcrEngine& engine, int32_t x, int32_t y,
                                     uint32_t frames, const Sleep& sleep,
                                     std::optional<ScreenRect> overlay) {
  std::string text;
  auto outcome = scroll_through(screen, input, x, y, frames, sleep, overlay,
                                [&](platform::RgbaImage image) -> base::Status {
                                  auto part = ocr_image(engine, std::move(image));
                                  if (!part) return base::fail(part.error());
                                  // A line feed follows each screen's text, the last one included.
                                  text += *part;
                                  text += '\n';
                                  return {};
                                });
  if (!outcome) return base::fail(outcome.error());
  return text;
}

}  // namespace screen
