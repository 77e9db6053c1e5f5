// The X11 screen, the X11 input and Tesseract for real, against windows this
// test puts on the screen. The test environment gives two monitors, LEFT
// (0..1919) and RIGHT (1920..3839), each 1920 × 1080.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/screen_commands.h"
#include "desktop/testing/fake_app.h"
#include "platform/input.h"
#include "platform/linux/backends.h"
#include "platform/ocr.h"
#include "platform/screen.h"
#include "platform/screen_fake.h"
#include "png_decode.h"
#include "screen/monitor_capture.h"
#include "screen/text_recognition.h"
#include "support/temp_folder.h"
#include "x_test_windows.h"

namespace screen {
namespace {

using app::capture_screen;
using app::ocr_screen;
using screen::capture_all_monitors;
using testing::PrivateDisplay;
using testing::TestWindows;
using testing::wait_until;

std::array<uint8_t, 3> pixel(const platform::RgbaImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  return {p[0], p[1], p[2]};
}

// ctest runs every case as its own process; a lock file per display keeps
// one of them at a time drawing on and reading the screen.
class ScreenLock {
 public:
  ScreenLock() {
    const char* display = std::getenv("DISPLAY");
    const std::string path = fmt::format("/tmp/lumvo-screen-test{}.lock", display ? display : "");
    fd_ = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~ScreenLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScreenLock(const ScreenLock&) = delete;
  ScreenLock& operator=(const ScreenLock&) = delete;

 private:
  int fd_ = -1;
};

class RealScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!windows.ok()) GTEST_SKIP() << "needs an X display (scripts/test-env.sh)";
    screen = platform::x11_screen();
    ASSERT_TRUE(screen);
  }
  // Captures the monitor until `ok` holds for it: the compositor shows a new
  // window a few frames after it is mapped.
  platform::RgbaImage capture_when(const desktop::Monitor& monitor,
                                   const std::function<bool(const platform::RgbaImage&)>& ok) {
    platform::RgbaImage last;
    wait_until([&] {
      auto image = screen->capture(monitor);
      if (!image) return false;
      last = std::move(*image);
      return ok(last);
    });
    return last;
  }
  desktop::Monitor named(const std::string& name) {
    auto monitors = screen->monitors();
    EXPECT_TRUE(monitors);
    for (const auto& m : *monitors)
      if (m.name == name) return m;
    ADD_FAILURE() << "no monitor " << name;
    return {};
  }

  ScreenLock lock;
  TestWindows windows;
  std::shared_ptr<platform::Screen> screen;
};

TEST_F(RealScreen, ListsBothMonitorsWithTheirRectangles) {
  auto monitors = screen->monitors();
  ASSERT_TRUE(monitors) << monitors.error();
  ASSERT_EQ(monitors->size(), 2u);
  EXPECT_EQ(named("LEFT"), platform::testing::monitor("LEFT", 0, 0, 1920, 1080));
  EXPECT_EQ(named("RIGHT"), platform::testing::monitor("RIGHT", 1920, 0, 1920, 1080));
  auto under = monitor_under_point(*screen, 2500, 500);
  ASSERT_TRUE(under);
  EXPECT_EQ(under->name, "RIGHT");
  auto off_screen = monitor_under_point(*screen, -500, 5000);
  ASSERT_TRUE(off_screen);
  EXPECT_EQ(off_screen->name, monitors->front().name);
}

TEST_F(RealScreen, CapturesAWindowOfKnownColourOnEachMonitor) {
  windows.solid(300, 200, 400, 300, 0xd02010);
  windows.solid(1920 + 900, 500, 400, 300, 0x1040e0);
  const std::array<uint8_t, 3> red{0xd0, 0x20, 0x10}, blue{0x10, 0x40, 0xe0};

  auto left = capture_when(named("LEFT"), [&](auto& i) { return pixel(i, 500, 350) == red; });
  ASSERT_EQ(left.width, 1920u);
  ASSERT_EQ(left.height, 1080u);
  EXPECT_EQ(pixel(left, 500, 350), red);
  EXPECT_NE(pixel(left, 100, 100), red);
  auto right = capture_when(named("RIGHT"), [&](auto& i) { return pixel(i, 1100, 650) == blue; });
  EXPECT_EQ(pixel(right, 1100, 650), blue);  // monitor-local coordinates

  // The command answers the monitor under the overlay's centre, scaled.
  desktop::testing::FakeWindow overlay("main");
  overlay.position = desktop::PhysicalPosition{3000, 100};
  overlay.size = desktop::PhysicalSize{200, 100};
  auto url = capture_screen(overlay, *screen);
  ASSERT_TRUE(url) << url.error();
  auto png = testing::decode_png_data_url(*url);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 1568u);
  EXPECT_EQ(png->height, 882u);
  EXPECT_EQ(pixel(png->image, 1100 * 1568 / 1920, 650 * 882 / 1080), blue);

  auto all = capture_all_monitors(*screen);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 2u);
}

TEST_F(RealScreen, AMonitorOutsideTheScreenGivesTheServersError) {
  auto image = screen->capture(platform::testing::monitor("GHOST", 5000, 0, 100, 100));
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "BadMatch (invalid parameter attributes) (0x00000008)");
}

TEST_F(RealScreen, TesseractReadsTextShownOnTheScreen) {
  windows.text(1920 + 100, 100, 1400, 400, {"Quarterly revenue grew", "twelve percent in March"},
               48);
  const auto right = named("RIGHT");
  capture_when(right, [&](auto& i) {
    return pixel(i, 10, 10) == std::array<uint8_t, 3>{255, 255, 255};
  });

  auto ocr = platform::tesseract_ocr();
  desktop::testing::FakeWindow overlay("main");
  overlay.position = desktop::PhysicalPosition{2600, 700};
  auto text = ocr_screen(overlay, *screen, *ocr);
  ASSERT_TRUE(text) << text.error();
  for (const char* word : {"Quarterly", "revenue", "twelve", "percent", "March"})
    EXPECT_NE(text->find(word), std::string::npos) << word << " not in: " << *text;

  // A blank image has no text.
  auto blank = ocr_image(*ocr, platform::testing::solid_image(640, 480, {255, 255, 255, 255}));
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_EQ(*blank, "");
}

// A stand-in for the overlay: light words on a dark panel, over a page of
// known words on the right monitor, with a red window above both.
struct OverlayScene {
  static constexpr uint32_t kPanel = 0x0d0f15;
  static constexpr std::array<uint8_t, 3> kWhite{255, 255, 255}, kRed{0xd0, 0x20, 0x10},
      kDark{0x0d, 0x0f, 0x15};
  explicit OverlayScene(TestWindows& windows)
      : page(windows.text(1920 + 100, 100, 1400, 600,
                          {"Quarterly revenue grew", "twelve percent in March"}, 48)),
        ours(windows.text(1920 + 300, 150, 800, 400, {"Lumvo overlay", "Zebracorn pineapple"}, 40,
                          kPanel, 0xe8eaf0)),
        above(windows.solid(1920 + 900, 450, 300, 200, 0xd02010)) {}
  xcb_window_t page, ours, above;
  // Monitor-local points of RIGHT: inside ours on the page's white, and where
  // the red window covers ours.
  static constexpr std::pair<uint32_t, uint32_t> kBehind{320, 520}, kCovered{950, 500};
};

TEST_F(RealScreen, CapturesWhatLiesBehindTheWindowsLeftOut) {
  OverlayScene scene(windows);
  const auto right = named("RIGHT");
  // As the screen shows it: ours over the page.
  auto plain = capture_when(right, [&](auto& i) {
    return pixel(i, OverlayScene::kBehind.first, OverlayScene::kBehind.second) ==
               OverlayScene::kDark &&
           pixel(i, OverlayScene::kCovered.first, OverlayScene::kCovered.second) ==
               OverlayScene::kRed;
  });
  ASSERT_EQ(pixel(plain, OverlayScene::kBehind.first, OverlayScene::kBehind.second),
            OverlayScene::kDark);

  screen->leave_out({scene.ours});
  auto behind = screen->capture(right);
  ASSERT_TRUE(behind) << behind.error();
  EXPECT_EQ(pixel(*behind, OverlayScene::kBehind.first, OverlayScene::kBehind.second),
            OverlayScene::kWhite);
  EXPECT_EQ(pixel(*behind, OverlayScene::kCovered.first, OverlayScene::kCovered.second),
            OverlayScene::kRed);  // what is above ours stays
  // Away from ours the copy is the screen's own.
  for (auto [x, y] : {std::pair<uint32_t, uint32_t>{50, 50}, {1450, 650}, {1000, 620}})
    EXPECT_EQ(pixel(*behind, x, y), pixel(plain, x, y)) << x << "," << y;

  auto ocr = platform::tesseract_ocr();
  desktop::testing::FakeWindow overlay("main");
  overlay.position = desktop::PhysicalPosition{1920 + 300, 150};
  overlay.size = desktop::PhysicalSize{800, 400};
  auto text = ocr_screen(overlay, *screen, *ocr);
  ASSERT_TRUE(text) << text.error();
  for (const char* word : {"Quarterly", "revenue", "twelve", "percent", "March"})
    EXPECT_NE(text->find(word), std::string::npos) << word << " not in: " << *text;
  for (const char* word : {"Lumvo", "overlay", "Zebracorn", "pineapple"})
    EXPECT_EQ(text->find(word), std::string::npos) << word << " in: " << *text;

  // Ours on the other monitor: the left one is copied as it is.
  auto left = screen->capture(named("LEFT"));
  ASSERT_TRUE(left) << left.error();
}

TEST_F(RealScreen, TheWindowsLeftOutNeverLeaveTheScreen) {
  OverlayScene scene(windows);
  const auto patch = platform::testing::monitor("patch", 1920 + 310, 510, 8, 8);
  capture_when(patch, [&](auto& i) { return pixel(i, 0, 0) == OverlayScene::kDark; });
  screen->leave_out({scene.ours});
  // Another connection watches ours while captures leave it out.
  auto watcher = platform::x11_screen();
  ASSERT_TRUE(watcher);
  std::atomic<bool> done{false};
  int samples = 0, missing = 0;
  std::thread watch([&] {
    while (!done) {
      auto image = watcher->capture(patch);
      ++samples;
      if (!image || pixel(*image, 0, 0) != OverlayScene::kDark) ++missing;
    }
  });
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(screen->capture(named("RIGHT")));
  done = true;
  watch.join();
  EXPECT_GT(samples, 10);
  EXPECT_EQ(missing, 0) << "of " << samples;
}

// A server of its own with neither window manager nor compositing manager:
// the windows under ours are redirected for the moment of the copy.
TEST(BareScreen, WithoutACompositingManagerCapturesWhatLiesBehindToo) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the X test environment";
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows windows;
  ASSERT_TRUE(windows.ok());
  auto page = windows.text(100, 100, 1000, 500, {"Quarterly revenue grew", "twelve percent"}, 48);
  auto ours =
      windows.text(200, 150, 700, 300, {"Zebracorn pineapple"}, 40, OverlayScene::kPanel, 0xe8eaf0);
  (void)page;
  auto screen = platform::x11_screen();
  ASSERT_TRUE(screen);
  const auto whole = platform::testing::monitor("screen", 0, 0, 1280, 800);
  auto plain = screen->capture(whole);
  ASSERT_TRUE(plain) << plain.error();
  ASSERT_EQ(pixel(*plain, 220, 420), OverlayScene::kDark);

  screen->leave_out({ours});
  auto watcher = platform::x11_screen();
  const auto patch = platform::testing::monitor("patch", 220, 420, 4, 4);
  std::atomic<bool> done{false};
  int samples = 0, missing = 0;
  std::thread watch([&] {
    while (!done) {
      auto image = watcher->capture(patch);
      ++samples;
      if (!image || pixel(*image, 0, 0) != OverlayScene::kDark) ++missing;
    }
  });
  auto behind = screen->capture(whole);
  done = true;
  watch.join();
  ASSERT_TRUE(behind) << behind.error();
  EXPECT_EQ(pixel(*behind, 220, 420), OverlayScene::kWhite);
  EXPECT_EQ(pixel(*behind, 50, 50), pixel(*plain, 50, 50));
  EXPECT_EQ(missing, 0) << "of " << samples;

  auto ocr = platform::tesseract_ocr();
  auto text = ocr_image(*ocr, std::move(*behind));
  ASSERT_TRUE(text) << text.error();
  EXPECT_NE(text->find("revenue"), std::string::npos) << *text;
  EXPECT_EQ(text->find("Zebracorn"), std::string::npos) << *text;
  // Given back: the screen shows ours as before.
  auto after = watcher->capture(patch);
  ASSERT_TRUE(after);
  EXPECT_EQ(pixel(*after, 0, 0), OverlayScene::kDark);
}

// Without the English model (the package not installed) the engine cannot
// start, and the answer names the package to install.
TEST(RealTesseract, WithoutTheModelNamesThePackage) {
  test_support::TempFolder folder("tessdata");
  const char* old = std::getenv("TESSDATA_PREFIX");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TESSDATA_PREFIX", folder.path().c_str(), 1);
  auto ocr = platform::tesseract_ocr();
  auto text = ocr_image(*ocr, platform::testing::solid_image(64, 64, {255, 255, 255, 255}));
  if (saved)
    ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
  else
    ::unsetenv("TESSDATA_PREFIX");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "OCR engine unavailable, install the tesseract-ocr-eng package.");
}

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

TEST_F(RealScreen, TesseractRecognisesOnTheCallingThreadAlone) {
  windows.text(1920 + 100, 100, 1400, 400, {"Quarterly revenue grew", "twelve percent in March"},
               48);
  const auto image = capture_when(named("RIGHT"), [&](auto& i) {
    return pixel(i, 10, 10) == std::array<uint8_t, 3>{255, 255, 255};
  });
  auto ocr = platform::tesseract_ocr();
  // On a thread of its own, as the runtime's workers call it: Tesseract's
  // parallel sections would start a team of threads there and keep it.
  size_t before = 0, after = 0;
  std::string text;
  std::thread worker([&] {
    before = thread_count();
    auto read = ocr_image(*ocr, image);
    if (read) text = *read;
    after = thread_count();
  });
  worker.join();
  EXPECT_NE(text.find("revenue"), std::string::npos) << text;
  EXPECT_EQ(after, before);
}

TEST_F(RealScreen, ScrollCaptureTurnsTheWheelOfTheWindowBeneathAndBack) {
  windows.wheel_log(1920 + 200, 200, 600, 400);
  auto input = platform::x11_input();
  ASSERT_TRUE(input);
  ASSERT_TRUE(input->set_cursor_position(50, 60));
  windows.wheel_presses();

  desktop::testing::FakeApp app;
  auto overlay = std::make_shared<desktop::testing::FakeWindow>("main");
  overlay->position = desktop::PhysicalPosition{1920 + 400, 300};
  overlay->size = desktop::PhysicalSize{200, 200};  // centre over the logging window
  auto state = std::make_shared<app::OverlayState>();
  auto urls = app::capture_screen_scroll(app, overlay, state, 2, *screen, *input);
  ASSERT_TRUE(urls) << urls.error();
  EXPECT_EQ(urls->size(), 2u);

  std::vector<uint8_t> expected(12, 5);
  expected.insert(expected.end(), 12, 4);
  ASSERT_TRUE(wait_until([&] { return windows.wheel_presses().size() >= expected.size(); }));
  EXPECT_EQ(windows.wheel_presses(), expected);
  auto where = input->cursor_position();
  ASSERT_TRUE(where);
  EXPECT_EQ(*where, (std::pair<int32_t, int32_t>{50, 60}));
  app.run_posted();
  EXPECT_EQ(overlay->calls().back(), "ignore_cursor(false)");
}

}  // namespace
}  // namespace screen
