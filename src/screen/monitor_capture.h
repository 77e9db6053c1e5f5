#pragma once
// Choosing and capturing monitors: the monitor under the calling window, or
// every monitor, one whole monitor per image.

#include <string>
#include <vector>

#include "desktop/types.h"
#include "desktop/window.h"
#include "platform/screen.h"

namespace screen {

inline constexpr std::string_view kNoMonitorText = "No monitor found to capture.";
inline constexpr std::string_view kNoMonitorsText = "No monitors found to capture.";

// The window's outer position plus half its outer size; (0, 0) when either
// read fails.
desktop::PhysicalPosition window_centre_point(desktop::Window& window);

// The monitor that contains the point, else the first one listed. Monitors
// are listed afresh on every call.
base::Result<desktop::Monitor> monitor_under_point(platform::Screen& screen, int32_t x, int32_t y);

// The whole monitor under the point as an image, before any scaling.
base::Result<platform::RgbaImage> capture_image_at(platform::Screen& screen, int32_t x, int32_t y);

base::Result<std::string> capture_monitor_at(platform::Screen& screen, int32_t x, int32_t y);

// One data URL per monitor in listing order; the first failure discards the
// images made so far.
base::Result<std::vector<std::string>> capture_all_monitors(platform::Screen& screen);

}  // namespace screen
