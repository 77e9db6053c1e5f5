#pragma once
// Reading more than one screenful: capture the monitor under the overlay,
// turn the wheel of the content beneath it down by one screen, capture
// again, and finally scroll back by as much and put the cursor back.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/types.h"
#include "platform/input.h"
#include "platform/ocr.h"
#include "platform/screen.h"

namespace screen {

inline constexpr uint32_t MAX_SCROLL_FRAMES = 8;
inline constexpr int32_t SCROLL_STEPS = 14;
inline constexpr int32_t SCROLL_WHEEL_DISTANCE = 1440;  // twelve notches
inline constexpr std::chrono::milliseconds SCROLL_STEP_PAUSE{71};
inline constexpr std::chrono::milliseconds SCROLL_SETTLE_PAUSE{150};

// The pauses between wheel steps; tests pass one that only records them.
using Sleep = std::function<void(std::chrono::milliseconds)>;
void sleep_for_real(std::chrono::milliseconds pause);

// Where a wheel that reaches only some programs left the content as it was.
inline constexpr std::string_view kDidNotScrollText =
    "The content under the overlay did not scroll: in a Wayland session Lumvo's scroll steps "
    "reach only X11 programs. For a native Wayland window, use the manual scroll capture in the "
    "title bar and scroll yourself.";

// Where the overlay stands, in physical pixels. Left out when checking that a
// scroll moved the content: the overlay may change while the content does not.
struct ScreenRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

enum class ScrollDirection : int32_t { down = -1, up = 1 };

// 0 reads one screen, more than MAX_SCROLL_FRAMES reads that many.
uint32_t clamp_frames(uint32_t frames);

// SCROLL_STEPS wheel steps adding up to one screen, each followed by
// SCROLL_STEP_PAUSE. Wheel failures go unnoticed, as a wheel that does not
// move the content would.
void scroll_one_screen(platform::Input& input, ScrollDirection direction, const Sleep& sleep);

// One data URL per screen, top screen first. Where the wheel reaches only some
// programs, a first scroll that changed nothing on the monitor (`overlay`
// left out) fails with kDidNotScrollText instead of answering repeats.
base::Result<std::vector<std::string>> capture_scroll(
    platform::Screen& screen, platform::Input& input, int32_t x, int32_t y, uint32_t frames,
    const Sleep& sleep = sleep_for_real, std::optional<ScreenRect> overlay = std::nullopt);

// Each screen's text followed by one line feed, top screen first; the same
// check as `capture_scroll`.
base::Result<std::string> ocr_scroll(platform::Screen& screen, platform::Input& input,
                                     platform::OcrEngine& engine, int32_t x, int32_t y,
                                     uint32_t frames, const Sleep& sleep = sleep_for_real,
                                     std::optional<ScreenRect> overlay = std::nullopt);

// Whether `a` and `b` show the same pixels everywhere but in `keep_out`
// (image coordinates).
bool same_outside(const platform::RgbaImage& a, const platform::RgbaImage& b,
                  const std::optional<ScreenRect>& keep_out);

}  // namespace screen
