// The window-state file and the rule that keeps a restored window findable.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "desktop/plugins/window_state_file.h"
#include "support/temp_folder.h"

namespace desktop::plugins {
namespace {

// Reads the file's exact bytes; a missing file gives an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test display: two 1920 x 1080 monitors side by side.
const std::vector<Monitor> kMonitors = {
    {"left", {0, 0}, {1920, 1080}, 1.0},
    {"right", {1920, 0}, {1920, 1080}, 1.0},
};

// Each row is a position, a window size and whether it counts as on a monitor. A 780-wide window
// at x = -732 keeps 48 pixels on screen and passes, while -733 keeps 47 and fails; the right edge
// works the same way. At the top, y = -1 fails. At the bottom, 44 pixels must stay visible, or the
// whole window if it is shorter, as the 20-high row shows.
TEST(PositionOnMonitorTest, Table) {
  struct Case {
    PhysicalPosition position;
    PhysicalSize size;
    bool visible;
  };
  // In the limit rows, -2147483648 + 2147483647 ends at -1, left of every monitor. -2000000000 +
  // 2147483647 ends at 147483647 and covers the left monitor, so the edge sums must not wrap. A
  // zero-size window at 10,10 still counts.
  const Case cases[] = {
      {{100, 100}, {780, 512}, true},
      {{0, 0}, {780, 512}, true},
      {{1920 + 500, 300}, {780, 512}, true},  // second monitor
      {{1800, 10}, {780, 512}, true},         // spans both
      {{-732, 0}, {780, 512}, true},          // 48 pixels still on screen
      {{-733, 0}, {780, 512}, false},         // 47
      {{3840 - 48, 0}, {780, 512}, true},
      {{3840 - 47, 0}, {780, 512}, false},
      {{100, -1}, {780, 512}, false},        // title strip cut off at the top
      {{100, 1080 - 44}, {780, 512}, true},  // strip just fits at the bottom
      {{100, 1080 - 43}, {780, 512}, false},
      {{100, 1080 - 20}, {780, 20}, true},    // a window lower than the strip
      {{-32000, -32000}, {467, 448}, false},  // the parking place
      {{5000, 5000}, {780, 512}, false},
      {{2147483600, 2147483600}, {780, 512}, false},     // no overflow near the limits
      {{-2147483647 - 1, 0}, {2147483647, 512}, false},  // ends at -1
      {{-2000000000, 0}, {2147483647, 512}, true},
      {{10, 10}, {0, 0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(position_on_some_monitor(c.position, c.size, kMonitors), c.visible)
        << c.position.x << "," << c.position.y << " " << c.size.width << "x" << c.size.height;
  }
  // With no monitors at all, no position counts as visible.
  EXPECT_FALSE(position_on_some_monitor({0, 0}, {780, 512}, {}));
}

class WindowStateFileTest : public ::testing::Test {
 protected:
  test_support::TempFolder dir_;
};

TEST_F(WindowStateFileTest, RoundTripThroughTheFile) {
  // The state file is .window-state.json in the given folder. A missing file loads as an empty
  // map, not as an error.
  WindowStateFile file(dir_.path());
  EXPECT_EQ(file.file(), dir_.path() / ".window-state.json");
  auto empty = file.load();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->empty());

  // A state is a position followed by the maximized, decorated and fullscreen flags, as the saved
  // JSON below shows.
  file.record("main", {{120, -40}, false, false, false});
  file.record("settings", {{2000, 300}, true, true, true});
  ASSERT_TRUE(file.save().has_value());

  auto saved = Json::parse(read_text(file.file()));
  EXPECT_EQ(saved, (Json{{"main",
                          {{"x", 120},
                           {"y", -40},
                           {"maximized", false},
                           {"decorated", false},
                           {"fullscreen", false}}},
                         {"settings",
                          {{"x", 2000},
                           {"y", 300},
                           {"maximized", true},
                           {"decorated", true},
                           {"fullscreen", true}}}}));
  // Size and visibility are not written, only position and the three flags.
  EXPECT_FALSE(saved["main"].contains("width"));
  EXPECT_FALSE(saved["main"].contains("visible"));

  WindowStateFile again(dir_.path());
  auto loaded = again.load();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, file.states());
}

// Recording kParkingPosition for a window with no earlier state stores nothing. Once a real
// position is known, a parked record keeps that position and takes only the new flags.
TEST_F(WindowStateFileTest, ParkingPositionIsNeverSaved) {
  WindowStateFile file(dir_.path());
  ASSERT_TRUE(file.load().has_value());

  // Parked before it was ever placed: nothing to remember.
  file.record("settings", {kParkingPosition, false, false, false});
  EXPECT_FALSE(file.state("settings").has_value());

  // Placed, then parked again: the real position stays, the flags follow.
  file.record("settings", {{900, 200}, false, false, false});
  file.record("settings", {kParkingPosition, false, false, true});
  ASSERT_TRUE(file.save().has_value());

  auto saved = Json::parse(read_text(file.file()));
  EXPECT_EQ(saved["settings"]["x"], 900);
  EXPECT_EQ(saved["settings"]["y"], 200);
  EXPECT_EQ(saved["settings"]["fullscreen"], true);
}

// A saved position is returned only if the window, at the given size, would be on one of the given
// monitors. A stored parking position and an unknown name both give nullopt.
TEST_F(WindowStateFileTest, RestoresOnlyPositionsOnACurrentMonitor) {
  std::ofstream(dir_.path() / ".window-state.json")
      << R"({"main": {"x": 2500, "y": 100, "maximized": false, "decorated": false, "fullscreen": false},
            "settings": {"x": -32000, "y": -32000, "maximized": false, "decorated": false, "fullscreen": false}})";
  WindowStateFile file(dir_.path());
  ASSERT_TRUE(file.load().has_value());
  EXPECT_EQ(file.position_to_restore("main", {780, 512}, kMonitors), (PhysicalPosition{2500, 100}));
  // The right monitor is gone: the overlay would be off-screen.
  EXPECT_EQ(file.position_to_restore("main", {780, 512}, {kMonitors[0]}), std::nullopt);
  EXPECT_EQ(file.position_to_restore("settings", {467, 448}, kMonitors), std::nullopt);
  EXPECT_EQ(file.position_to_restore("other", {467, 448}, kMonitors), std::nullopt);
}

// Entries are dropped one by one when a coordinate is a string, a fraction or outside 32 bits,
// when a flag is missing, or when the entry is not an object. The valid entry still loads, and its
// extra "width" key is ignored.
TEST_F(WindowStateFileTest, SkipsMalformedEntries) {
  auto states = window_states_from_text(R"({
      "good": {"x": 1, "y": 2, "maximized": true, "decorated": false, "fullscreen": false, "width": 9},
      "string x": {"x": "1", "y": 2, "maximized": true, "decorated": false, "fullscreen": false},
      "float x": {"x": 1.5, "y": 2, "maximized": true, "decorated": false, "fullscreen": false},
      "too big": {"x": 4294967296, "y": 2, "maximized": true, "decorated": false, "fullscreen": false},
      "missing flag": {"x": 1, "y": 2, "maximized": true, "decorated": false},
      "not an object": 5})");
  ASSERT_TRUE(states.has_value());
  ASSERT_EQ(states->size(), 1u);
  EXPECT_EQ(states->at("good"), (WindowState{{1, 2}, true, false, false}));
}

// For each damaged text, load fails with "cannot load". save then refuses even after a record, so
// the damaged file stays byte for byte as it was.
TEST_F(WindowStateFileTest, DamagedFileIsReportedAndNeverOverwritten) {
  auto path = dir_.path() / ".window-state.json";
  for (std::string_view text : {"{not json", "[]", ""}) {
    std::ofstream(path, std::ios::trunc) << text;
    WindowStateFile file(dir_.path());
    auto loaded = file.load();
    ASSERT_FALSE(loaded.has_value()) << text;
    EXPECT_TRUE(loaded.error().starts_with("cannot load ")) << loaded.error();
    file.record("main", {{1, 1}, false, false, false});
    auto saved = file.save();
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("window state not saved"));
    EXPECT_EQ(read_text(path), text);
  }
}

}  // namespace
}  // namespace desktop::plugins
