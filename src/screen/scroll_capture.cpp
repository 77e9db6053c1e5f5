#include "screen/scroll_capture.h"

#include <optional>
#include <thread>

#include "screen/monitor_capture.h"
#include "screen/text_recognition.h"

namespace screen {
namespace {

// Runs `read_screen` once per screen with a downward scroll in between, then
// undoes the scroll and the cursor move whether or not a screen failed.
base::Status scroll_through(platform::Input& input, int32_t x, int32_t y, uint32_t frames,
                            const Sleep& sleep, const std::function<base::Status()>& read_screen) {
  const uint32_t screens = clamp_frames(frames);
  // When the cursor cannot be read it stays where the scroll leaves it,
  // rather than jumping to a corner of the screen.
  std::optional<std::pair<int32_t, int32_t>> saved;
  if (auto where = input.cursor_position()) saved = *where;
  (void)input.set_cursor_position(x, y);

  uint32_t scrolled = 0;
  base::Status outcome;
  for (uint32_t i = 1; i <= screens; ++i) {
    outcome = read_screen();
    if (!outcome) break;
    if (i < screens) {
      scroll_one_screen(input, ScrollDirection::down, sleep);
      sleep(SCROLL_SETTLE_PAUSE);
      ++scrolled;
    }
  }
  for (uint32_t i = 0; i < scrolled; ++i) scroll_one_screen(input, ScrollDirection::up, sleep);
  if (saved) (void)input.set_cursor_position(saved->first, saved->second);
  return outcome;
}

}  // namespace

void sleep_for_real(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

uint32_t clamp_frames(uint32_t frames) {
  if (frames == 0) return 1;
  return frames > MAX_SCROLL_FRAMES ? MAX_SCROLL_FRAMES : frames;
}

void scroll_one_screen(platform::Input& input, ScrollDirection direction, const Sleep& sleep) {
  const int32_t sign = static_cast<int32_t>(direction);
  int32_t previous = 0;
  for (int32_t k = 1; k <= SCROLL_STEPS; ++k) {
    const int32_t target = k * sign * SCROLL_WHEEL_DISTANCE / SCROLL_STEPS;
    const int32_t step = target - previous;
    if (step != 0) (void)input.wheel(step);
    sleep(SCROLL_STEP_PAUSE);
    previous = target;
  }
}

base::Result<std::vector<std::string>> capture_scroll(platform::Screen& screen,
                                                      platform::Input& input, int32_t x, int32_t y,
                                                      uint32_t frames, const Sleep& sleep) {
  std::vector<std::string> urls;
  auto outcome = scroll_through(input, x, y, frames, sleep, [&]() -> base::Status {
    auto url = capture_monitor_at(screen, x, y);
    if (!url) return base::fail(url.error());
    urls.push_back(std::move(*url));
    return {};
  });
  if (!outcome) return base::fail(outcome.error());
  return urls;
}

base::Result<std::string> ocr_scroll(platform::Screen& screen, platform::Input& input,
                                     platform::OcrEngine& engine, int32_t x, int32_t y,
                                     uint32_t frames, const Sleep& sleep) {
  std::string text;
  auto outcome = scroll_through(input, x, y, frames, sleep, [&]() -> base::Status {
    auto part = ocr_monitor_at(screen, engine, x, y);
    if (!part) return base::fail(part.error());
    text += *part;
    text += '\n';
    return {};
  });
  if (!outcome) return base::fail(outcome.error());
  return text;
}

}  // namespace screen
