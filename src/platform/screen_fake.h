#pragma once
// In-memory monitors for tests: each capture is a solid image of the
// monitor's size, and any listing or capture can be made to fail. Records
// the windows it was told to leave out.

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen.h"

namespace platform::testing {

inline RgbaImage solid_image(uint32_t width, uint32_t height, std::array<uint8_t, 4> rgba) {
  RgbaImage image{width, height, {}};
  image.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < image.pixels.size(); i += 4)
    std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i));
  return image;
}

inline desktop::Monitor monitor(std::string name, int32_t x, int32_t y, int32_t width,
                                int32_t height) {
  return {std::move(name), {x, y}, {width, height}, 1.0};
}

class FakeScreen : public Screen {
 public:
  std::expected<std::vector<desktop::Monitor>, std::string> monitors() override {
    std::lock_guard lock(mutex_);
    ++listings;
    if (fail_listing) return std::unexpected(*fail_listing);
    return monitor_list;
  }

  std::expected<RgbaImage, std::string> capture(const desktop::Monitor& m) override {
    std::lock_guard lock(mutex_);
    captured.push_back(m.name);
    if (auto it = fail_capture.find(captured.size()); it != fail_capture.end())
      return std::unexpected(it->second);
    auto colour = colours.find(m.name);
    return solid_image(
        static_cast<uint32_t>(m.size.width), static_cast<uint32_t>(m.size.height),
        colour == colours.end() ? std::array<uint8_t, 4>{0, 0, 0, 255} : colour->second);
  }

  void leave_out(std::vector<desktop::NativeHandle> windows) override {
    std::lock_guard lock(mutex_);
    left_out = std::move(windows);
  }

  // Scripted before the code under test runs.
  std::vector<desktop::Monitor> monitor_list;
  std::optional<std::string> fail_listing;
  std::map<size_t, std::string> fail_capture;  // 1-based capture number → error text
  std::map<std::string, std::array<uint8_t, 4>> colours;

  // Recorded.
  std::vector<std::string> captured;  // monitor names in capture order
  int listings = 0;
  std::vector<desktop::NativeHandle> left_out;

 private:
  std::mutex mutex_;
};

}  // namespace platform::testing
