/*
 * Checks text recognition over captured monitors, using a fake screen and a fake OCR engine that
 * hands back its queued texts and records the size of each image it gets. One-monitor recognition
 * reads the monitor under the window. The all-monitor form joins every result, and any capture or
 * recognition error replaces the whole answer.
 */
#include <gtest/gtest.h>

#include "app/screen_commands.h"
#include "desktop/testing/fake_app.h"
#include "platform/ocr_fake.h"
#include "platform/screen_fake.h"
#include "screen/monitor_capture.h"
#include "screen/text_recognition.h"

namespace screen {
namespace {

using app::capture_screen;
using app::ocr_screen;
using screen::capture_all_monitors;
using screen::ocr_all_monitors;

using platform::testing::monitor;
using Size = std::pair<uint32_t, uint32_t>;

class Recognition : public ::testing::Test {
 protected:
  Recognition() {
    screen.monitor_list = {monitor("LEFT", 0, 0, 1920, 1080), monitor("RIGHT", 1920, 0, 1920, 1080),
                           monitor("BIG", 3840, 0, 3840, 2160)};
  }
  platform::testing::FakeScreen screen;
  platform::testing::FakeOcr ocr;
  desktop::testing::FakeWindow window{"main"};
};

TEST_F(Recognition, ReadsTheMonitorUnderTheWindowAtFullResolutionUpToTheBound) {
  ocr.texts = {"right side", "big side"};
  window.position = desktop::PhysicalPosition{2000, 100};
  auto text = ocr_screen(window, screen, ocr);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "right side");  // no line feed for one monitor

  // Moving the window further right makes the second call read BIG, as the captured list shows.
  window.position = desktop::PhysicalPosition{5000, 100};
  ASSERT_TRUE(ocr_screen(window, screen, ocr));
  EXPECT_EQ(screen.captured, (std::vector<std::string>{"RIGHT", "BIG"}));
  // RIGHT reaches the engine at its full 1920 × 1080. BIG at 3840 × 2160 arrives as 2600 × 1463,
  // the same ratio, with 2160 × 2600 / 3840 = 1462.5 rounded up.
  EXPECT_EQ(ocr.sizes, (std::vector<Size>{{1920, 1080}, {2600, 1463}}));
}

TEST_F(Recognition, AllMonitorsJoinsEveryTextWithALineFeed) {
  ocr.texts = {"first", "", "third"};
  auto text = ocr_all_monitors(screen, ocr);
  ASSERT_TRUE(text) << text.error();
  // Each text, the empty one included, is followed by a line feed, so three monitors give three
  // line feeds.
  EXPECT_EQ(*text, "first\n\nthird\n");
}

TEST_F(Recognition, AFailureOnOneMonitorDiscardsTheOthers) {
  ocr.texts = {"first", "second", "third"};
  ocr.fail_call[2] = "Text recognition failed";
  EXPECT_EQ(ocr_all_monitors(screen, ocr).error(), "Text recognition failed");
  // Only two captures happen: the run stops at the failing recognition, and the texts already read
  // are not returned.
  EXPECT_EQ(screen.captured.size(), 2u);

  screen.captured.clear();
  screen.fail_capture[2] = "Get RGBA data failed";
  EXPECT_EQ(ocr_all_monitors(screen, ocr).error(), "Get RGBA data failed");
}

TEST_F(Recognition, EngineTroubleComesAfterTheCaptureAndCaptureTroubleBeforeIt) {
  // The engine-missing error is reported only after the monitor has been captured once.
  ocr.fail_call[1] = std::string(platform::kOcrEngineUnavailableText);
  EXPECT_EQ(ocr_screen(window, screen, ocr).error(),
            "OCR engine unavailable, install the tesseract-ocr-eng package.");
  EXPECT_EQ(screen.captured.size(), 1u);

  platform::testing::FakeOcr untouched;
  // When the capture fails, the engine is never handed an image, so its recorded sizes stay empty.
  screen.fail_capture[2] = "Get RGBA data failed";
  EXPECT_EQ(ocr_screen(window, screen, untouched).error(), "Get RGBA data failed");
  EXPECT_TRUE(untouched.sizes.empty());
}

// With no monitors, reading all of them is an empty success, while the one-monitor OCR command and
// the all-monitor capture command fail.
TEST(RecognitionWithoutMonitors, AllIsEmptyWhileOneIsAnError) {
  platform::testing::FakeScreen screen;
  platform::testing::FakeOcr ocr;
  desktop::testing::FakeWindow window("main");
  auto all = ocr_all_monitors(screen, ocr);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, "");
  EXPECT_EQ(ocr_screen(window, screen, ocr).error(), "No monitor found to capture.");
  EXPECT_EQ(capture_all_monitors(screen).error(), "No monitors found to capture.");
}

}  // namespace
}  // namespace screen
