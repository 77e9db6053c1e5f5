#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/capture_protection.h"
#include "desktop/testing/fake_app.h"
#include "platform/display_affinity.h"
#include "platform/linux/backends.h"
#include "x11_fixture.h"

namespace app::testing {
namespace {

using platform::kAffinityExcludeFromCapture;
using platform::kAffinityNone;
using platform::kAffinityProperty;

class X11Affinity : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_X(x);
    affinity = platform::x11_display_affinity();
    ASSERT_TRUE(affinity);
  }
  XClient x;
  std::shared_ptr<platform::DisplayAffinity> affinity;
};

TEST_F(X11Affinity, SetReadsBackAndIsVisibleToOtherClients) {
  auto window = x.create_window(10, 10, 100, 80, true);
  auto before = affinity->get(window);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, kAffinityNone);

  ASSERT_TRUE(affinity->set(window, kAffinityExcludeFromCapture));
  EXPECT_EQ(affinity->get(window).value_or(0xdead), kAffinityExcludeFromCapture);
  EXPECT_EQ(x.cardinal_property(window, kAffinityProperty), kAffinityExcludeFromCapture);

  ASSERT_TRUE(affinity->set(window, kAffinityNone));
  EXPECT_EQ(affinity->get(window).value_or(0xdead), kAffinityNone);
  EXPECT_EQ(x.cardinal_property(window, kAffinityProperty), kAffinityNone);
}

TEST_F(X11Affinity, AMissingWindowGivesTheXErrorText) {
  auto window = x.create_window(10, 10, 50, 50, true);
  x.destroy_window(window);
  auto set = affinity->set(window, kAffinityExcludeFromCapture);
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().find("BadWindow"), std::string::npos) << set.error();
  EXPECT_FALSE(affinity->get(window));
  EXPECT_TRUE(affinity->children(window).empty());
}

TEST_F(X11Affinity, ExclusionReachesEveryWindowBelowAndReportsTheServerValue) {
  auto window = x.create_window(10, 10, 100, 80, true);
  auto child = x.create_child(window);
  auto grandchild = x.create_child(child);
  auto below = affinity->children(window);
  EXPECT_EQ(below.size(), 2u);

  desktop::testing::FakeWindow overlay("main");
  overlay.handle = desktop::NativeHandle{window};
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(set_capture_exclusion(overlay, *affinity, true, true));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            fmt::format("[capture] hwnd=0x{:x} display affinity = 0x11 (enabled=true)\n", window));
  for (auto w : {window, child, grandchild})
    EXPECT_EQ(x.cardinal_property(w, kAffinityProperty), kAffinityExcludeFromCapture);

  overlay.handle = desktop::NativeHandle{0x7fffff0};  // no such window
  EXPECT_FALSE(set_capture_exclusion(overlay, *affinity, true, true));
}

}  // namespace
}  // namespace app::testing
