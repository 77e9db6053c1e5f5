/*
 * Tests two helpers of the Wayland session code. classify_session decides whether the session is
 * Wayland from optional X server traits and two environment strings; crop_to_monitor cuts one
 * monitor out of a whole-desktop image. The crop tests use an image whose pixels hold their own
 * coordinates, so the first pixel of a cut shows where it began in the source. The expected sizes
 * follow from the ratio of image size to layout size.
 */
#include <gtest/gtest.h>

#include "platform/screen_fake.h"
#include "platform/wayland/portal_backends.h"
#include "platform/wayland/session.h"

namespace platform {
namespace {

using testing::monitor;

TEST(SessionKind, TheXServerDecidesWhenItAnswersAndTheEnvironmentOnlyWithoutIt) {
  // When a server answers, either field set means Wayland, whatever the environment says; neither
  // set means X11.
  const XServerTraits plain_x{false, false};
  const XServerTraits xwayland_extension{true, false};
  const XServerTraits xwayland_outputs{false, true};
  struct Case {
    std::optional<XServerTraits> server;
    const char* wayland_display;
    const char* session_type;
    bool wayland;
  } cases[] = {
      {xwayland_extension, "", "", true},
      {xwayland_outputs, "", "x11", true},
      // A private X server (Xvfb) started from a Wayland desktop is X11.
      {plain_x, "wayland-0", "wayland", false},
      {plain_x, "", "", false},
      {std::nullopt, "wayland-0", "", true},
      {std::nullopt, "", "wayland", true},
      {std::nullopt, "", "x11", false},
      {std::nullopt, "", "", false},
  };
  // Without a server, a non-empty display name or the session type "wayland" means Wayland;
  // anything else means X11.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.wayland_display) + "/" + c.session_type);
    const auto kind = classify_session(c.server, c.wayland_display, c.session_type);
    EXPECT_EQ(kind.wayland, c.wayland) << kind.evidence;
    // Each verdict must carry some evidence text.
    EXPECT_FALSE(kind.evidence.empty());
  }
}

// A desktop image whose every pixel holds its own coordinates: x in red and
// green, y in blue and alpha's place (alpha is ignored by the cut-out).
RgbaImage coordinate_image(uint32_t width, uint32_t height) {
  RgbaImage image{width, height, std::vector<uint8_t>(size_t{width} * height * 4)};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &image.pixels[(size_t{y} * width + x) * 4];
      // For example, pixel (300, 2) stores 44, 1, 2, 0.
      p[0] = static_cast<uint8_t>(x & 0xff);
      p[1] = static_cast<uint8_t>(x >> 8);
      p[2] = static_cast<uint8_t>(y & 0xff);
      p[3] = static_cast<uint8_t>(y >> 8);
    }
  return image;
}

std::pair<uint32_t, uint32_t> origin_of(const RgbaImage& cut) {
  // Reassembles x and y from the cut's top-left pixel, which is the cut's origin in the source
  // image.
  return {cut.pixels[0] | (cut.pixels[1] << 8), cut.pixels[2] | (cut.pixels[3] << 8)};
}

TEST(CropToMonitor, CutsEachMonitorOutOfTheDesktopInTheCompositorsPixels) {
  // In the last case the layout spans 1000 x 800 and the image 1500 x 1200, a scale of 1.5, so LOW
  // at (200, 500) with size 400 x 300 becomes (300, 750) with size 600 x 450. In the negative case
  // the layout spans 800 x 400 from (-300, -100), so R at (0, 0) lands at (300, 100).
  struct Case {
    const char* what;
    std::vector<desktop::Monitor> layout;
    uint32_t image_width, image_height;
    size_t monitor;
    uint32_t x, y, width, height;  // expected, in image pixels
  } cases[] = {
      {"right of two, unscaled",
       {monitor("L", 0, 0, 640, 400), monitor("R", 640, 0, 640, 400)},
       1280,
       400,
       1,
       640,
       0,
       640,
       400},
      {"right of two, outputs at scale 2",
       {monitor("L", 0, 0, 640, 400), monitor("R", 640, 0, 640, 400)},
       2560,
       800,
       1,
       1280,
       0,
       1280,
       800},
      {"a layout that starts left of and above zero",
       {monitor("L", -300, -100, 300, 200), monitor("R", 0, 0, 500, 300)},
       800,
       400,
       1,
       300,
       100,
       500,
       300},
      {"a smaller monitor below a larger one",
       {monitor("TOP", 0, 0, 1000, 500), monitor("LOW", 200, 500, 400, 300)},
       1500,
       1200,
       1,
       300,
       750,
       600,
       450},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto cut = crop_to_monitor(coordinate_image(c.image_width, c.image_height), c.layout,
                                     c.layout[c.monitor]);
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(cut->width, c.width);
    EXPECT_EQ(cut->height, c.height);
    // The buffer is exactly width * height * 4 bytes, so the cut carries no leftover rows or
    // padding.
    EXPECT_EQ(cut->pixels.size(), size_t{c.width} * c.height * 4);
    EXPECT_EQ(origin_of(*cut), std::make_pair(c.x, c.y));
  }
}

TEST(CropToMonitor, AMonitorTheImageDoesNotShowIsAnErrorNotAnEmptyImage) {
  const std::vector<desktop::Monitor> layout = {monitor("L", 0, 0, 640, 400)};
  const auto outside =
      crop_to_monitor(coordinate_image(640, 400), layout, monitor("GONE", 2000, 0, 640, 400));
  ASSERT_FALSE(outside);
  EXPECT_NE(outside.error().find("GONE"), std::string::npos) << outside.error();
  // An empty image and an empty layout are errors too, never empty cuts.
  EXPECT_FALSE(crop_to_monitor(RgbaImage{}, layout, layout[0]));
  EXPECT_FALSE(crop_to_monitor(coordinate_image(64, 40), {}, layout[0]));
}

}  // namespace
}  // namespace platform
