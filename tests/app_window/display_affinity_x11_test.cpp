/*
 * Exercises the X11 display-affinity backend against a live server. Each test makes windows
 * through its own XClient and drives the backend's set, get, children and set_with_descendants
 * calls. It then checks the result from outside by reading the window property over that separate
 * connection. Later tests cover the keeper's repeated re-application: unchanged values must cause
 * no property traffic, and the change-report descriptor must wake on outside edits. One
 * re-application must also repair a tree that another client has disturbed in any of five ways.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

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
  // A window that never had the property reads back as kAffinityNone, not as an error; the ASSERT
  // on before checks that first.
  auto before = affinity->get(window);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, kAffinityNone);

  ASSERT_TRUE(affinity->set(window, kAffinityExcludeFromCapture));
  // value_or turns a failed get into the fallback 0xdead, so a read error still gives a comparable
  // value instead of dereferencing an empty result.
  EXPECT_EQ(affinity->get(window).value_or(0xdead), kAffinityExcludeFromCapture);
  // Reading through the fixture's own connection shows the value reached the server, not just the
  // backend's view of it.
  EXPECT_EQ(x.cardinal_property(window, kAffinityProperty), kAffinityExcludeFromCapture);

  ASSERT_TRUE(affinity->set(window, kAffinityNone));
  EXPECT_EQ(affinity->get(window).value_or(0xdead), kAffinityNone);
  EXPECT_EQ(x.cardinal_property(window, kAffinityProperty), kAffinityNone);
}

TEST_F(X11Affinity, AMissingWindowGivesTheXErrorText) {
  auto window = x.create_window(10, 10, 50, 50, true);
  x.destroy_window(window);
  // Writing to a destroyed window must fail with the server's error name in the text; get then
  // fails too, and children gives an empty list rather than an error.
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
  // children lists every window below the given one but not the window itself: child plus
  // grandchild gives 2.
  EXPECT_EQ(below.size(), 2u);

  desktop::testing::FakeWindow overlay("main");
  overlay.handle = desktop::NativeHandle{window};
  ::testing::internal::CaptureStdout();
  // The expected log line carries the window handle in hex and the affinity value as the server
  // reports it after the write.
  ASSERT_TRUE(set_capture_exclusion(overlay, *affinity, true, true));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            fmt::format("[capture] hwnd=0x{:x} display affinity = 0x11 (enabled=true)\n", window));
  for (auto w : {window, child, grandchild})
    EXPECT_EQ(x.cardinal_property(w, kAffinityProperty), kAffinityExcludeFromCapture);

  overlay.handle = desktop::NativeHandle{0x7fffff0};  // no such window
  EXPECT_FALSE(set_capture_exclusion(overlay, *affinity, true, true));
}

// The keeper re-applies the same value every 300 ms: only the first time may
// that reach the window (every write is a report to every client watching it).
TEST_F(X11Affinity, AReApplicationThatChangesNothingWritesNothing) {
  auto window = x.create_window(10, 10, 100, 80, true, XCB_EVENT_MASK_PROPERTY_CHANGE);
  x.create_child(window);
  ASSERT_TRUE(affinity->set_with_descendants(window, kAffinityExcludeFromCapture));
  // The first write is a real change, so a PropertyNotify must arrive; waiting for it takes it off
  // the queue so it cannot count against the silence checked below.
  ASSERT_TRUE(x.wait_event({XCB_PROPERTY_NOTIFY}));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(affinity->set_with_descendants(window, kAffinityExcludeFromCapture));
  // Three identical re-applications must leave the server silent for 300 ms; any write, even of
  // the same value, would produce an event here.
  EXPECT_FALSE(x.wait_event({XCB_PROPERTY_NOTIFY}, std::chrono::milliseconds(300)));

  ASSERT_TRUE(affinity->set_with_descendants(window, kAffinityNone));
  EXPECT_TRUE(x.wait_event({XCB_PROPERTY_NOTIFY}));
  EXPECT_EQ(x.cardinal_property(window, kAffinityProperty), kAffinityNone);
}

TEST_F(X11Affinity, AWindowGoneSinceTheLastReApplicationGivesTheXErrorText) {
  auto window = x.create_window(10, 10, 100, 80, true);
  ASSERT_TRUE(affinity->set_with_descendants(window, kAffinityExcludeFromCapture));
  x.destroy_window(window);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server's report on its way
  // Although the value was already set, this call must not treat the window as unchanged and
  // succeed; the destroyed window has to come back as a BadWindow error.
  auto again = affinity->set_with_descendants(window, kAffinityExcludeFromCapture);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("BadWindow"), std::string::npos) << again.error();
}

// What the keeper waits on: the descriptor turns readable with a report, and a
// re-application is due only until the tree holds its value again, never for
// a window that is gone.
TEST_F(X11Affinity, ReportsWakeTheDescriptorAndOnlyAChangeMakesAReApplicationDue) {
  auto kept = x.create_window(10, 10, 100, 80, true);
  auto closing = x.create_window(200, 10, 100, 80, true);
  auto fd = affinity->change_reports();
  ASSERT_TRUE(fd);
  for (auto w : {kept, closing})
    ASSERT_TRUE(affinity->set_with_descendants(w, kAffinityExcludeFromCapture));
  EXPECT_FALSE(affinity->reapplication_due());

  x.set_cardinal_property(kept, kAffinityProperty, kAffinityNone);
  pollfd readable{*fd, POLLIN, 0};
  // Another client's edit must make the descriptor readable within two seconds; only then is
  // reapplication_due asked, so it sees that report.
  ASSERT_EQ(poll(&readable, 1, 2000), 1);
  EXPECT_TRUE(affinity->reapplication_due());
  ASSERT_TRUE(affinity->set_with_descendants(kept, kAffinityExcludeFromCapture));
  EXPECT_FALSE(affinity->reapplication_due());

  x.destroy_window(closing);
  ASSERT_EQ(poll(&readable, 1, 2000), 1);
  EXPECT_FALSE(affinity->reapplication_due());
}

// What another client may do to an excluded tree between two re-applications;
// `check` gets every window that must hold the exclusion afterwards.
struct Disturbance {
  const char* what;
  std::function<void(XClient& x, xcb_window_t top, xcb_window_t child,
                     std::vector<xcb_window_t>& check)>
      act;
};

// Lets gtest print a parameter by its label instead of as raw bytes when a case fails.
void PrintTo(const Disturbance& d, std::ostream* os) {
  *os << d.what;
}

class X11AffinityKept : public X11Affinity, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(X11AffinityKept, TheNextReApplicationRestoresTheWholeTree) {
  auto top = x.create_window(10, 10, 100, 80, true);
  auto child = x.create_child(top);
  ASSERT_TRUE(affinity->set_with_descendants(top, kAffinityExcludeFromCapture));
  std::vector<xcb_window_t> check{top, child};
  GetParam().act(x, top, child, check);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the server's reports on their way
  // One call must repair everything: restore cleared or deleted values and extend the exclusion to
  // windows created or reparented under the tree since the last call.
  ASSERT_TRUE(affinity->set_with_descendants(top, kAffinityExcludeFromCapture));
  for (auto w : check)
    EXPECT_EQ(x.cardinal_property(w, kAffinityProperty), kAffinityExcludeFromCapture)
        << fmt::format("window 0x{:x}", w);
}

// The name generator uses each label as the test-name suffix, so labels must stay valid gtest
// names made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    AnotherClient, X11AffinityKept,
    ::testing::Values(
        Disturbance{"TopCleared",
                    [](XClient& x, xcb_window_t top, xcb_window_t, std::vector<xcb_window_t>&) {
                      x.set_cardinal_property(top, kAffinityProperty, kAffinityNone);
                    }},
        Disturbance{"ChildDeleted",
                    [](XClient& x, xcb_window_t, xcb_window_t child, std::vector<xcb_window_t>&) {
                      // std::nullopt removes the property from the child instead of writing a
                      // value.
                      x.set_cardinal_property(child, kAffinityProperty, std::nullopt);
                    }},
        Disturbance{
            "WindowCreatedBelow",
            [](XClient& x, xcb_window_t, xcb_window_t child, std::vector<xcb_window_t>& check) {
              check.push_back(x.create_child(child));
            }},
        Disturbance{
            "WindowCreatedBelowANewOne",
            [](XClient& x, xcb_window_t top, xcb_window_t, std::vector<xcb_window_t>& check) {
              auto added = x.create_child(top);
              check.insert(check.end(), {added, x.create_child(added)});
            }},
        Disturbance{
            "WindowMovedIn",
            [](XClient& x, xcb_window_t, xcb_window_t child, std::vector<xcb_window_t>& check) {
              auto outside = x.create_window(300, 300, 20, 20, true);
              // A top-level made elsewhere is reparented under child, so it joins the tree without
              // being created inside it.
              x.reparent(outside, child);
              check.push_back(outside);
            }}),
    [](const ::testing::TestParamInfo<Disturbance>& info) { return info.param.what; });

}  // namespace
}  // namespace app::testing
