/*
 * Checks how a capture target is chosen and how captures are returned, using a fake screen whose
 * monitors, colours and failures each test sets. The window's centre picks a monitor, which is
 * captured and returned as a PNG data URL. Capturing every monitor keeps the list order and gives
 * up at the first error. Errors from listing or capturing reach the caller word for word.
 */
#include <gtest/gtest.h>

#include "app/screen_commands.h"
#include "desktop/testing/fake_app.h"
#include "platform/screen_fake.h"
#include "png_decode.h"
#include "screen/monitor_capture.h"

namespace screen {
namespace {

using app::capture_screen;
using screen::capture_all_monitors;

using desktop::PhysicalPosition;
using desktop::PhysicalSize;
using platform::testing::monitor;

// The centre is the position plus half the size, each half truncated toward zero: 100 + 781/2 =
// 490 and -50 + 513/2 = 206, and a width of -7 halves to -3, giving -2003. If either the position
// or the size cannot be read, the answer is the origin.
TEST(WindowCentrePoint, AddsHalfTheOuterSizeOrFallsBackToTheOrigin) {
  desktop::testing::FakeWindow window("main");
  window.position = PhysicalPosition{100, -50};
  window.size = PhysicalSize{781, 513};
  EXPECT_EQ(window_centre_point(window), (PhysicalPosition{490, 206}));

  window.position = PhysicalPosition{-2000, 10};
  window.size = PhysicalSize{-7, 3};  // truncates toward zero
  EXPECT_EQ(window_centre_point(window), (PhysicalPosition{-2003, 11}));

  window.position = base::fail("no position");
  EXPECT_EQ(window_centre_point(window), (PhysicalPosition{0, 0}));
  window.position = PhysicalPosition{5, 5};
  window.size = base::fail("no size");
  EXPECT_EQ(window_centre_point(window), (PhysicalPosition{0, 0}));
}

// LEFT is filled red and RIGHT blue, so the first pixel of a capture shows which monitor was
// taken.
class TwoMonitors : public ::testing::Test {
 protected:
  TwoMonitors() {
    screen.monitor_list = {monitor("LEFT", 0, 0, 1920, 1080),
                           monitor("RIGHT", 1920, 0, 1920, 1080)};
    screen.colours["LEFT"] = {255, 0, 0, 255};
    screen.colours["RIGHT"] = {0, 0, 255, 255};
  }
  platform::testing::FakeScreen screen;
};

// Edges are inclusive on the left and top and exclusive on the right and bottom. So 3840 is past
// RIGHT (1920 + 1920) and y 1080 is below both monitors. Those points, like the ones off every
// monitor, fall back to the first monitor, LEFT.
TEST_F(TwoMonitors, PicksTheMonitorUnderThePointOrTheFirstOne) {
  const std::pair<PhysicalPosition, std::string> cases[] = {
      {{0, 0}, "LEFT"},       {{1919, 1079}, "LEFT"},
      {{1920, 0}, "RIGHT"},   {{3839, 1079}, "RIGHT"},
      {{3840, 500}, "LEFT"},  {{-1, -1}, "LEFT"},
      {{2500, 1080}, "LEFT"}, {{INT32_MAX, INT32_MIN}, "LEFT"},
  };
  for (const auto& [point, name] : cases) {
    auto chosen = monitor_under_point(screen, point.x, point.y);
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ(chosen->name, name) << point.x << "," << point.y;
  }
}

TEST_F(TwoMonitors, CaptureScreenAnswersTheMonitorUnderTheWindowCentre) {
  desktop::testing::FakeWindow window("main");
  window.size = PhysicalSize{780, 512};
  // The window is 780 × 512, so its centre lies 390, 256 past its position: 2500, 300 gives 2890,
  // 556 on RIGHT. An unreadable position makes the centre the origin, which is on LEFT.
  const std::pair<base::Result<PhysicalPosition>, std::array<uint8_t, 3>> cases[] = {
      {PhysicalPosition{2500, 300}, {0, 0, 255}},   // on the second monitor
      {PhysicalPosition{200, 300}, {255, 0, 0}},    // on the first
      {PhysicalPosition{9000, 9000}, {255, 0, 0}},  // dragged off every monitor
      {base::fail("gone"), {255, 0, 0}},            // unreadable: the origin
  };
  for (const auto& [position, rgb] : cases) {
    window.position = position;
    auto url = capture_screen(window, screen);
    ASSERT_TRUE(url) << url.error();
    auto png = testing::decode_png_data_url(*url);
    ASSERT_TRUE(png);
    // A 1920 × 1080 monitor comes back scaled to 1568 × 882, keeping its aspect ratio.
    EXPECT_EQ(png->width, 1568u);
    EXPECT_EQ(png->height, 882u);
    EXPECT_EQ((std::array{png->image.pixels[0], png->image.pixels[1], png->image.pixels[2]}), rgb);
  }
}

TEST_F(TwoMonitors, CaptureAllAnswersOneImagePerMonitorInOrder) {
  // SMALL sits to the right of RIGHT and is small enough to be returned at its own size.
  screen.monitor_list.push_back(monitor("SMALL", 3840, 0, 640, 480));
  auto urls = capture_all_monitors(screen);
  ASSERT_TRUE(urls) << urls.error();
  ASSERT_EQ(urls->size(), 3u);
  EXPECT_EQ(screen.captured, (std::vector<std::string>{"LEFT", "RIGHT", "SMALL"}));
  auto third = testing::decode_png_data_url((*urls)[2]);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->width, 640u);  // within the bound: its own size
  EXPECT_EQ(third->height, 480u);
}

TEST_F(TwoMonitors, CaptureAllStopsAtTheFirstFailedCapture) {
  screen.monitor_list.push_back(monitor("THIRD", 3840, 0, 640, 480));
  screen.fail_capture[2] = "BadMatch (invalid parameter attributes) (0x00000008)";
  auto urls = capture_all_monitors(screen);
  ASSERT_FALSE(urls);
  EXPECT_EQ(urls.error(), "BadMatch (invalid parameter attributes) (0x00000008)");
  // The captures end at RIGHT, so no monitor after the failing one is captured, and the images
  // already made are not returned.
  EXPECT_EQ(screen.captured, (std::vector<std::string>{"LEFT", "RIGHT"}));
}

// With no monitors at all, the single and the all-monitor commands give different messages, one
// singular and one plural.
TEST(MonitorCaptureFailures, NamesWhatWentWrong) {
  platform::testing::FakeScreen screen;
  desktop::testing::FakeWindow window("main");
  EXPECT_EQ(capture_screen(window, screen).error(), "No monitor found to capture.");
  EXPECT_EQ(capture_all_monitors(screen).error(), "No monitors found to capture.");

  // A listing failure happens before any monitor is chosen, and both commands pass its text on
  // unchanged.
  screen.fail_listing = "The connection to the X server is broken";
  EXPECT_EQ(capture_screen(window, screen).error(), "The connection to the X server is broken");
  EXPECT_EQ(capture_all_monitors(screen).error(), "The connection to the X server is broken");

  screen.fail_listing.reset();
  screen.monitor_list = {monitor("ONLY", 0, 0, 100, 100)};
  screen.fail_capture[1] = "Get RGBA data failed";
  EXPECT_EQ(capture_screen(window, screen).error(), "Get RGBA data failed");
}

}  // namespace
}  // namespace screen
