/*
 * Exercises the scrolling captures: scroll_one_screen turns one screen into wheel steps, and
 * capture_screen_scroll and ocr_screen_scroll take frames of the monitor under the overlay,
 * scrolling down between frames and back up at the end. The fixture wires fake screen, input, OCR,
 * app and window objects together, and a recorder Sleep logs each pause instead of waiting. For
 * the captures the cursor stands at the overlay's centre and the overlay ignores the pointer so
 * the wheel reaches what lies beneath; the tests check that both are put back afterwards, after a
 * failure too. same_outside compares two frames while leaving one rectangle out.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "app/screen_commands.h"
#include "desktop/testing/fake_app.h"
#include "platform/input_fake.h"
#include "platform/ocr_fake.h"
#include "platform/screen_fake.h"

namespace app {
namespace {

using screen::capture_scroll;
using screen::kDidNotScrollText;
using screen::same_outside;
using screen::ScreenRect;
using screen::scroll_one_screen;
using screen::ScrollDirection;
using screen::Sleep;

using namespace std::chrono_literals;
using platform::testing::monitor;

// Records where the cursor stood at every capture and lets a test act in the
// middle of the scroll.
class WatchingScreen : public platform::testing::FakeScreen {
 public:
  // Holds a reference to the fixture's input, so it sees the cursor position at the moment of each
  // capture.
  explicit WatchingScreen(platform::testing::FakeInput& input) : input_(input) {}
  std::expected<platform::RgbaImage, std::string> capture(const desktop::Monitor& m) override {
    cursor_at_capture.push_back(input_.position);
    // on_capture receives the count including this capture, so its first call gets 1.
    if (on_capture) on_capture(cursor_at_capture.size());
    return FakeScreen::capture(m);
  }
  std::vector<std::pair<int32_t, int32_t>> cursor_at_capture;
  std::function<void(size_t)> on_capture;

 private:
  platform::testing::FakeInput& input_;
};

class ScrollCapture : public ::testing::Test {
 protected:
  ScrollCapture() {
    // RIGHT starts at x 1920, so the window at (2000, 200) lies on RIGHT; the cursor starts far
    // away so its return can be checked.
    screen.monitor_list = {monitor("LEFT", 0, 0, 1920, 1080),
                           monitor("RIGHT", 1920, 0, 1920, 1080)};
    window->position = desktop::PhysicalPosition{2000, 200};
    window->size = desktop::PhysicalSize{400, 300};  // centre (2200, 350)
    input.position = {17, 23};
  }

  // The injected Sleep only records each pause, so the tests never wait and can count pauses by
  // length.
  Sleep recorder() {
    return [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
  }
  // Sums the wheel deltas in [from, to); a full scroll down and back comes to zero.
  int32_t sum(size_t from, size_t to) const {
    return std::accumulate(input.wheels.begin() + from, input.wheels.begin() + to, 0);
  }
  size_t count(std::chrono::milliseconds pause) const {
    return static_cast<size_t>(std::count(pauses.begin(), pauses.end(), pause));
  }

  platform::testing::FakeInput input;
  WatchingScreen screen{input};
  platform::testing::FakeOcr ocr;
  desktop::testing::FakeApp app;
  std::shared_ptr<desktop::testing::FakeWindow> window =
      std::make_shared<desktop::testing::FakeWindow>("main");
  std::shared_ptr<OverlayState> state = std::make_shared<OverlayState>();
  std::vector<std::chrono::milliseconds> pauses;
};

TEST_F(ScrollCapture, OneScreenIsFourteenStepsOfTwelveNotches) {
  // One screen is 1440 wheel units in 14 steps: 1440 / 14 is about 102.86, so twelve steps of 103
  // and two of 102 (12 * 103 + 2 * 102 = 1440), each followed by a 71 ms pause; down is negative.
  scroll_one_screen(input, ScrollDirection::down, recorder());
  EXPECT_EQ(input.wheels, (std::vector<int32_t>{-102, -103, -103, -103, -103, -103, -103, -102,
                                                -103, -103, -103, -103, -103, -103}));
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(14, 71ms));
  input.wheels.clear();
  scroll_one_screen(input, ScrollDirection::up, recorder());
  EXPECT_EQ(sum(0, input.wheels.size()), 1440);
  EXPECT_EQ(input.wheels.size(), 14u);
}

TEST_F(ScrollCapture, FramesAreClampedAndEveryScreenIsScrolledBack) {
  // Zero frames still take one screen, and anything over 8 is cut to 8.
  const std::pair<uint32_t, size_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {8, 8}, {100, 8}};
  for (const auto& [frames, screens] : cases) {
    SCOPED_TRACE(frames);
    input.wheels.clear();
    input.position = {17, 23};
    screen.cursor_at_capture.clear();
    pauses.clear();

    auto urls = capture_screen_scroll(app, window, state, frames, screen, input, recorder());
    ASSERT_TRUE(urls) << urls.error();
    EXPECT_EQ(urls->size(), screens);
    // n screens need n - 1 scrolls of 14 steps down, then as many back up; for 3 frames that is 28
    // steps summing to -2880, then 28 summing to 2880.
    const size_t down_steps = 14 * (screens - 1);
    ASSERT_EQ(input.wheels.size(), 2 * down_steps);
    EXPECT_EQ(sum(0, down_steps), -1440 * static_cast<int32_t>(screens - 1));
    EXPECT_EQ(sum(down_steps, 2 * down_steps), 1440 * static_cast<int32_t>(screens - 1));
    // 150 ms is paused once after each scroll down, and 71 ms after every wheel step in both
    // directions.
    EXPECT_EQ(count(150ms), screens - 1);
    EXPECT_EQ(count(71ms), 2 * down_steps);
    // Every capture with the cursor at the overlay's centre, then back.
    EXPECT_EQ(screen.cursor_at_capture,
              (std::vector<std::pair<int32_t, int32_t>>(screens, {2200, 350})));
    EXPECT_EQ(input.position, (std::pair<int32_t, int32_t>{17, 23}));
  }
}

TEST_F(ScrollCapture, TextScreensAreJoinedByLineFeeds) {
  ocr.texts = {"text1", "", "text3"};
  auto text = ocr_screen_scroll(app, window, state, 3, screen, input, ocr, recorder());
  ASSERT_TRUE(text) << text.error();
  // Each frame's text is followed by a line feed, the empty one included.
  EXPECT_EQ(*text, "text1\n\ntext3\n");
  EXPECT_EQ(sum(0, input.wheels.size()), 0);
}

TEST_F(ScrollCapture, AFailedScreenScrollsBackWhatWasScrolledAndRestoresEverything) {
  // The capture marked 3 fails after two scrolls down (28 steps), so 28 steps come back up: 56 in
  // all, 4 * 14.
  screen.fail_capture[3] = "Get RGBA data failed";
  state->click_through.set(false);
  auto urls = capture_screen_scroll(app, window, state, 5, screen, input, recorder());
  app.run_posted();
  ASSERT_FALSE(urls);
  EXPECT_EQ(urls.error(), "Get RGBA data failed");
  ASSERT_EQ(input.wheels.size(), 4u * 14);
  EXPECT_EQ(sum(0, 28), -2880);
  EXPECT_EQ(sum(28, 56), 2880);
  EXPECT_EQ(input.position, (std::pair<int32_t, int32_t>{17, 23}));
  // Once the posted task has run, the window gets its pointer behaviour back from the
  // click-through flag, false here.
  EXPECT_EQ(window->calls().back(), "ignore_cursor(false)");

  // The OCR fake fails its second recognition; the wheel still nets zero, every scroll undone.
  ocr.fail_call[2] = "Text recognition failed";
  input.wheels.clear();
  EXPECT_EQ(ocr_screen_scroll(app, window, state, 4, screen, input, ocr, recorder()).error(),
            "Text recognition failed");
  EXPECT_EQ(sum(0, input.wheels.size()), 0);
}

TEST_F(ScrollCapture, PointerBehaviourFollowsTheClickThroughFlagInForceAtTheEnd) {
  struct Case {
    bool before;
    std::optional<bool> switched_during;
    std::string last_call;
  };
  // The flag stays as it was, or the capture callback switches it while the scroll runs; the last
  // window call must match the flag's value at the end.
  const Case cases[] = {
      {false, std::nullopt, "ignore_cursor(false)"},
      {true, std::nullopt, "ignore_cursor(true)"},
      {false, true, "ignore_cursor(true)"},   // the hotkey switched it on meanwhile
      {true, false, "ignore_cursor(false)"},  // and off
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<desktop::testing::FakeWindow>("main");
    w->position = window->position;
    state->click_through.set(c.before);
    screen.on_capture = [&](size_t) {
      EXPECT_TRUE(w->ignore_cursor);  // the wheel must reach what lies beneath
      if (c.switched_during) state->click_through.set(*c.switched_during);
    };
    ASSERT_TRUE(capture_screen_scroll(app, w, state, 2, screen, input, recorder()));
    // The main thread restores the behaviour, from the flag as it is there.
    EXPECT_EQ(app.run_posted(), 1u);
    EXPECT_EQ(w->calls().front(), "ignore_cursor(true)");
    EXPECT_EQ(w->calls().back(), c.last_call);
    EXPECT_EQ(state->click_through.get(), c.switched_during.value_or(c.before));
  }
}

TEST_F(ScrollCapture, FailingWindowAndCursorCallsDoNotStopTheScroll) {
  window->fail_actions = "window gone";
  window->position = base::fail("window gone");  // centre falls back to (0, 0)
  auto urls = capture_screen_scroll(app, window, state, 2, screen, input, recorder());
  ASSERT_TRUE(urls) << urls.error();
  EXPECT_EQ(urls->size(), 2u);
  // Both captures are of LEFT, the monitor holding the fallback centre (0, 0), and the failing
  // window calls do not stop the scroll.
  EXPECT_EQ(screen.captured, (std::vector<std::string>{"LEFT", "LEFT"}));

  // An unreadable cursor is left where the scroll put it.
  class BlindInput : public platform::testing::FakeInput {
   public:
    std::expected<std::pair<int32_t, int32_t>, std::string> cursor_position() override {
      return std::unexpected(std::string("cannot read the pointer position"));
    }
  } blind;
  blind.position = {5, 5};
  window->position = desktop::PhysicalPosition{0, 0};
  // capture_scroll moves the cursor to (300, 400); the start position cannot be read, so there is
  // nothing to move it back to.
  ASSERT_TRUE(capture_scroll(screen, blind, 300, 400, 1, recorder()));
  EXPECT_EQ(blind.position, (std::pair<int32_t, int32_t>{300, 400}));
}

// The monitor under the overlay as a wheel that reaches the content (or not)
// would leave it: its colour follows the wheel's total when `moves`, and the
// overlay's own rectangle changes at every capture, as an animated overlay
// seen by the desktop's screenshot does.
class ScrollingScreen : public WatchingScreen {
 public:
  ScrollingScreen(platform::testing::FakeInput& input, bool moves)
      : WatchingScreen(input), input_(input), moves_(moves) {}
  std::expected<platform::RgbaImage, std::string> capture(const desktop::Monitor& m) override {
    auto image = WatchingScreen::capture(m);
    if (!image) return image;
    // With moves_, the sum of all wheel deltas so far sets the shade: after one scroll down it is
    // -1440, so -1, which & 0xff makes 255; each scroll thus changes the colour outside the
    // overlay.
    const int32_t wheel =
        moves_ ? std::accumulate(input_.wheels.begin(), input_.wheels.end(), 0) : 0;
    const auto shade = static_cast<uint8_t>((wheel / 1440) & 0xff);
    for (uint32_t y = 0; y < image->height; ++y)
      for (uint32_t x = 0; x < image->width; ++x) {
        uint8_t* p = &image->pixels[(size_t{y} * image->width + x) * 4];
        // The overlay stands at (2000, 200), 400 x 300: (80, 200) on RIGHT.
        const bool overlay = x >= 80 && x < 480 && y >= 200 && y < 500;
        // Inside the overlay the first channel is the capture count, so that rectangle differs
        // between any two captures whatever the wheel did.
        p[0] = overlay ? static_cast<uint8_t>(cursor_at_capture.size()) : shade;
      }
    return image;
  }

 private:
  platform::testing::FakeInput& input_;
  bool moves_;
};

TEST_F(ScrollCapture, WhereTheWheelReachesOnlySomeProgramsAScrollThatMovedNothingFails) {
  struct Case {
    const char* what;
    bool reaches_every_window;
    bool content_moves;
    bool ocr;
    bool succeeds;
  } cases[] = {
      {"X11 programs only, the content scrolls", false, true, false, true},
      {"X11 programs only, only the overlay changed", false, false, false, false},
      {"X11 programs only, text, only the overlay changed", false, false, true, false},
      // Where the wheel reaches every window, content at its end is read again.
      {"every window, the content does not move", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    input.wheels.clear();
    input.position = {17, 23};
    // Tells the input fake whether the wheel reaches any window or only some programs; with it
    // set, an unchanged frame is taken as the content's end and accepted.
    input.reaches_every_window = c.reaches_every_window;
    ScrollingScreen scrolling(input, c.content_moves);
    scrolling.monitor_list = screen.monitor_list;
    base::Status outcome;
    if (c.ocr) {
      auto text = ocr_screen_scroll(app, window, state, 3, scrolling, input, ocr, recorder());
      outcome = text ? base::Status{} : base::fail(text.error());
    } else {
      auto urls = capture_screen_scroll(app, window, state, 3, scrolling, input, recorder());
      if (urls) {
        EXPECT_EQ(urls->size(), 3u);
      }
      outcome = urls ? base::Status{} : base::fail(urls.error());
    }
    if (c.succeeds) {
      EXPECT_TRUE(outcome) << outcome.error();
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), kDidNotScrollText);
      // Stopped at the second screen, with the one scroll undone.
      EXPECT_EQ(scrolling.cursor_at_capture.size(), 2u);
      // A failed case stops at the second frame, after one scroll: 14 steps down and 14 back.
      EXPECT_EQ(input.wheels.size(), 28u);
    }
    // Every case, failed or not, leaves the wheel at net zero and the cursor where it started.
    EXPECT_EQ(sum(0, input.wheels.size()), 0);
    EXPECT_EQ(input.position, (std::pair<int32_t, int32_t>{17, 23}));
  }
}

TEST(SameOutside, OnlyPixelsOutsideTheLeftOutRectangleCount) {
  using platform::testing::solid_image;
  const auto base = solid_image(10, 8, {1, 2, 3, 255});
  auto changed_at = [&](uint32_t x, uint32_t y) {
    auto image = base;
    image.pixels[(size_t{y} * 10 + x) * 4] = 99;
    return image;
  };
  const ScreenRect keep_out{2, 3, 4, 2};  // x 2..5, y 3..4
  // With no rectangle every pixel counts.
  EXPECT_TRUE(same_outside(base, base, std::nullopt));
  EXPECT_TRUE(same_outside(base, changed_at(2, 3), keep_out));
  EXPECT_TRUE(same_outside(base, changed_at(5, 4), keep_out));
  // (6, 4) is one column right of the rectangle, (2, 5) one row below it and (1, 3) one column
  // left of it, so each change is seen.
  EXPECT_FALSE(same_outside(base, changed_at(6, 4), keep_out));
  EXPECT_FALSE(same_outside(base, changed_at(2, 5), keep_out));
  EXPECT_FALSE(same_outside(base, changed_at(1, 3), keep_out));
  EXPECT_FALSE(same_outside(base, changed_at(5, 4), std::nullopt));
  // Images of different sizes are never the same.
  EXPECT_FALSE(same_outside(base, solid_image(10, 9, {1, 2, 3, 255}), std::nullopt));
  // A rectangle reaching past the image is held inside it.
  EXPECT_TRUE(same_outside(base, changed_at(9, 7), ScreenRect{8, 6, 100, 100}));
}

}  // namespace
}  // namespace app
