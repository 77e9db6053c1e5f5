/*
 * Maps a screen point to the monitor that contains it and captures whole monitors as PNG data
 * URLs. window_centre_point gives the point, monitor_under_point picks the monitor from a fresh
 * listing and falls back to the first, and capture_image_at captures it. capture_monitor_at hands
 * that image to encode_png_data_url, which scales and encodes it, while capture_all_monitors does
 * the same for every listed monitor in order.
 */
#include "screen/monitor_capture.h"

#include "screen/png_data_url.h"

namespace screen {
namespace {

bool contains(const desktop::Monitor& monitor, int32_t x, int32_t y) {
  // 64-bit sums: a monitor at the far edge of the coordinate space must not
  // wrap around.
  const int64_t left = monitor.position.x, top = monitor.position.y;
  // Half-open bounds: on a 1920-wide monitor at x = 0, the point x = 1920 lies on its neighbour,
  // not on it.
  return x >= left && y >= top && x < left + monitor.size.width && y < top + monitor.size.height;
}

}  // namespace

desktop::PhysicalPosition window_centre_point(desktop::Window& window) {
  auto position = window.outer_position();
  auto size = window.outer_size();
  if (!position || !size) return {0, 0};
  // Wraps like the window system's own 32-bit arithmetic instead of
  // overflowing on absurd positions.
  auto centre = [](int32_t start, int32_t length) {
    // Integer halving truncates: a window at x = 100 and 801 wide has its centre at 100 + 400 =
    // 500.
    return static_cast<int32_t>(static_cast<int64_t>(start) + length / 2);
  };
  return {centre(position->x, size->width), centre(position->y, size->height)};
}

base::Result<desktop::Monitor> monitor_under_point(platform::Screen& screen, int32_t x, int32_t y) {
  auto monitors = screen.monitors();
  if (!monitors) return base::fail(monitors.error());
  for (const auto& monitor : *monitors)
    if (contains(monitor, x, y)) return monitor;
  // A point outside every monitor still gets the first monitor; only an empty listing fails.
  if (monitors->empty()) return base::fail(std::string(kNoMonitorText));
  return monitors->front();
}

base::Result<platform::RgbaImage> capture_image_at(platform::Screen& screen, int32_t x, int32_t y) {
  auto monitor = monitor_under_point(screen, x, y);
  if (!monitor) return base::fail(monitor.error());
  return screen.capture(*monitor);
}

base::Result<std::string> capture_monitor_at(platform::Screen& screen, int32_t x, int32_t y) {
  auto image = capture_image_at(screen, x, y);
  if (!image) return base::fail(image.error());
  return encode_png_data_url(std::move(*image));
}

base::Result<std::vector<std::string>> capture_all_monitors(platform::Screen& screen) {
  auto monitors = screen.monitors();
  if (!monitors) return base::fail(monitors.error());
  std::vector<std::string> urls;
  for (const auto& monitor : *monitors) {
    auto image = screen.capture(monitor);
    if (!image) return base::fail(image.error());
    auto url = encode_png_data_url(std::move(*image));
    if (!url) return base::fail(url.error());
    urls.push_back(std::move(*url));
  }
  // Reached only for an empty listing, since each listed monitor either adds a URL or returns
  // early.
  if (urls.empty()) return base::fail(std::string(kNoMonitorsText));
  return urls;
}

}  // namespace screen
