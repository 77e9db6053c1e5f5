// The portal backends against the real xdg-desktop-portal frontend: every
// call goes frontend → our fake backend → frontend → us over a private bus.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/screen_fake.h"
#include "platform/wayland/portal_backends.h"
#include "portal_desktop.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::monitor;
using testing::PortalDesktop;
using testing::PortalDesktopOptions;

// A PNG of the whole desktop at twice the layout's pixels: the left monitor's
// half red, the right one's blue.
std::string write_desktop_png(const std::string& folder) {
  // 1600 x 600 is twice the 800 x 300 layout of PortalScreenTest; columns below 800 are red and
  // the rest blue.
  const int width = 1600, height = 600;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guint8* data = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Three bytes per pixel, since the pixbuf has no alpha; rows are addressed by rowstride,
      // which may be wider than width * 3.
      guint8* p = data + y * stride + x * 3;
      const bool left = x < width / 2;
      p[0] = left ? 200 : 10;
      p[1] = 20;
      p[2] = left ? 30 : 220;
    }
  const std::string path = folder + "/desktop.png";
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  return path;
}

std::array<uint8_t, 4> pixel(const RgbaImage& image, uint32_t x, uint32_t y) {
  // Rows of four bytes per pixel with no padding; the size_t product avoids 32-bit overflow of y *
  // width.
  const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

size_t count_containing(const std::vector<std::string>& lines, std::string_view what) {
  // A line counts if the fragment appears anywhere in it, since the fake logs each call's
  // arguments as text.
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(what) != std::string::npos;
  }));
}

class PortalScreenTest : public ::testing::Test {
 protected:
  PortalScreenTest() {
    // Two 400 x 300 monitors side by side make an 800 x 300 layout.
    layout->monitor_list = {monitor("LEFT", 0, 0, 400, 300), monitor("RIGHT", 400, 0, 400, 300)};
  }
  std::shared_ptr<testing::FakeScreen> layout = std::make_shared<testing::FakeScreen>();
  test_support::TempFolder pngs_{"png"};
  const std::string png_folder = pngs_.path().string();
};

TEST_F(PortalScreenTest, EachMonitorIsCutFromOneNonInteractiveScreenshotAtTheCompositorsScale) {
  // The desktop must already be running when portal_screen is made and used.
  PortalDesktop desktop({.fake_arguments = {"--screenshot-png", write_desktop_png(png_folder)}});
  auto screen = portal_screen(layout);
  // The monitor list is expected to equal the layout's.
  ASSERT_EQ(screen->monitors(), layout->monitor_list);

  auto left = screen->capture(layout->monitor_list[0]);
  ASSERT_TRUE(left) << left.error();
  auto right = screen->capture(layout->monitor_list[1]);
  ASSERT_TRUE(right) << right.error();
  // The layout is 800 x 300, the image 1600 x 600: each monitor comes out at
  // the compositor's 800 x 600, with its own colour to the very edge.
  for (const auto* image : {&*left, &*right}) {
    EXPECT_EQ(image->width, 800u);
    EXPECT_EQ(image->height, 600u);
  }
  const std::array<uint8_t, 4> red{200, 20, 30, 255}, blue{10, 20, 220, 255};
  EXPECT_EQ(pixel(*left, 0, 0), red);
  EXPECT_EQ(pixel(*left, 799, 599), red);
  EXPECT_EQ(pixel(*right, 0, 0), blue);
  EXPECT_EQ(pixel(*right, 799, 599), blue);

  // Both monitors of one reading came from one screenshot; the next reading
  // of a monitor takes a new one.
  ASSERT_TRUE(screen->capture(layout->monitor_list[0]));
  const auto calls = desktop.calls();
  // Three captures were made but only two Screenshot requests went out: the left and right reads
  // shared the first.
  EXPECT_EQ(count_containing(calls, "Screenshot app_id="), 2u);
  EXPECT_EQ(count_containing(calls, "'interactive': <false>"), 2u);
  // The desktop's files are not left behind.
  for (const auto& line : calls) {
    if (line.starts_with("Screenshot file ")) {
      // substr(16) drops the 16-character "Screenshot file " prefix, leaving the path.
      EXPECT_FALSE(std::filesystem::exists(line.substr(16))) << line;
    }
  }
}

TEST_F(PortalScreenTest, WithoutAnAnsweringPortalACaptureFailsWithWhyNeverWithAnImage) {
  const std::string png = write_desktop_png(png_folder);
  const std::string garbage = png_folder + "/not-an-image.png";
  std::ofstream(garbage) << "not a PNG";
  struct Case {
    const char* what;
    PortalDesktopOptions options;
    const char* text;
  } cases[] = {
      {"a bus without any portal", {.frontend = false, .fake_arguments = {}}, "none answered"},
      {"a portal without a screenshot backend",
       {.interfaces = {"Access", "GlobalShortcuts"}, .fake_arguments = {"--screenshot-png", png}},
       "none answered"},
      {"the user refused the screenshot permission",
       {.fake_arguments = {"--screenshot-png", png, "--deny-access"}},
       "refused"},
      {"the backend failed", {.fake_arguments = {"--refuse-screenshot", "2"}}, "could not take"},
      {"the file is no image",
       {.fake_arguments = {"--screenshot-png", garbage}},
       "could not be read"},
  };
  // Each case builds its own desktop, whose processes stop at the end of the loop body.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    PortalDesktop desktop(c.options);
    auto image = portal_screen(layout)->capture(layout->monitor_list[0]);
    // Should a capture succeed, the message reports its size; the failed assertion stops before
    // error() is read.
    ASSERT_FALSE(image) << "an image of " << image->width << " x " << image->height;
    EXPECT_NE(image.error().find(c.text), std::string::npos) << image.error();
    // Only the two no-portal cases must also name the frontend in the error.
    if (std::string_view(c.text) == "none answered") {
      EXPECT_NE(image.error().find("xdg-desktop-portal"), std::string::npos) << image.error();
    }
  }
}

// Runs the default main context, where the desktop's signals arrive, until
// `done` or a deadline.
template <class Done>
bool pump_until(Done done) {
  // Iterations do not block; a 2 ms sleep separates them, and done is checked once more after the
  // 5 s deadline.
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
  return done();
}

// Dispatch continues for a fixed span, so late signals still reach the handler before the exact
// checks that follow.
void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(2ms);
  }
}

// All three share Ctrl+Shift, which the first hotkey test's handler checks on every call.
const std::vector<Hotkey> kHotkeys = {{kControl | kShift, "Space", "Listen on or off"},
                                      {kControl | kShift, "S", "Read the screen"},
                                      {kControl | kShift, "Q", "Quit"}};

TEST(PortalHotkeys, BoundShortcutsArriveAsOnePressAndOneReleaseOnTheMainLoop) {
  PortalDesktop desktop;
  auto service = portal_hotkey_service();
  ASSERT_TRUE(service) << service.error();
  std::vector<std::pair<std::string, HotkeyState>> seen;
  (*service)->set_handler([&](const Hotkey& hotkey, HotkeyState state) {
    EXPECT_EQ(hotkey.modifiers, kControl | kShift);
    seen.emplace_back(hotkey.key, state);
  });
  // One result per hotkey, in the order given.
  const auto results = (*service)->register_hotkeys(kHotkeys);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& r : results) EXPECT_TRUE(r) << r.error();
  // One request for the set, with the triggers in the portals' own format.
  const auto calls = desktop.calls();
  ASSERT_EQ(count_containing(calls, "BindShortcuts"), 1u);
  // Space is sent as lowercase "space" after the CTRL+SHIFT+ modifiers.
  EXPECT_EQ(count_containing(calls, "'preferred_trigger': <'CTRL+SHIFT+space'>"), 1u);
  EXPECT_EQ(count_containing(calls, "'description': <'Read the screen'>"), 1u);

  // The ids are lowercase, as in ctrl-shift-s for S and ctrl-shift-space for Space.
  desktop.press("ctrl-shift-s");
  desktop.press("ctrl-shift-s");  // held: the desktop repeats the activation
  desktop.release("ctrl-shift-s");
  desktop.release("ctrl-shift-s");  // no second release without a press
  desktop.press("ctrl-shift-space");
  // Exactly three events are expected, since the repeated press and the unmatched release must
  // produce nothing.
  ASSERT_TRUE(pump_until([&] { return seen.size() >= 3; }));
  // The extra pumping lets any surplus event arrive before the exact comparison.
  pump_for(200ms);
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, HotkeyState>>{{"S", HotkeyState::Pressed},
                                                              {"S", HotkeyState::Released},
                                                              {"Space", HotkeyState::Pressed}}));
}

TEST(PortalHotkeys, AShortcutTheDesktopDidNotBindIsAFailureOfThatHotkeyAlone) {
  // The fake leaves ctrl-shift-q out of what it binds, so only the third hotkey fails.
  PortalDesktop desktop({.fake_arguments = {"--unbound", "ctrl-shift-q"}});
  auto service = portal_hotkey_service();
  ASSERT_TRUE(service) << service.error();
  int presses = 0;
  (*service)->set_handler([&](const Hotkey&, HotkeyState) { ++presses; });
  const auto results = (*service)->register_hotkeys(kHotkeys);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error(), "Ctrl+Shift+Q was not bound by the desktop");
  // Registering a combination twice is refused without asking the desktop.
  const auto again = (*service)->register_hotkeys({kHotkeys[1]});
  ASSERT_FALSE(again[0]);
  // The refusal names the combination as Ctrl+Shift+S, the same form as the unbound error above.
  EXPECT_EQ(again[0].error(), "Ctrl+Shift+S is already registered");

  // The unbound Q press must not reach the handler; only Space counts, so presses ends at 1.
  desktop.press("ctrl-shift-q");
  desktop.press("ctrl-shift-space");
  ASSERT_TRUE(pump_until([&] { return presses >= 1; }));
  pump_for(200ms);
  EXPECT_EQ(presses, 1);
}

TEST(PortalHotkeys, ADesktopWithoutTheShortcutsPortalIsToldApart) {
  // Without GlobalShortcuts the whole service fails to be made, unlike a single unbound hotkey,
  // which fails alone.
  PortalDesktop desktop({.interfaces = {"Screenshot", "Access"}, .fake_arguments = {}});
  auto service = portal_hotkey_service();
  ASSERT_FALSE(service);
  EXPECT_NE(service.error().find("no GlobalShortcuts portal"), std::string::npos)
      << service.error();
}

}  // namespace
}  // namespace platform
