/*
 * Tests capture exclusion of the overlay and settings windows through a FakeDisplayAffinity from
 * the window fixture, which records each set call and can refuse sets or reads.
 * set_capture_exclusion changes one window and its children and may print a read-back line.
 * set_content_protection stores the shared capture_protected flag, then applies it to both
 * windows. Window events, the keeper's rounds and bursts re-apply exclusion only while that flag
 * is on. Time is driven with app.advance, whose return value counts the rounds run on the main
 * thread.
 */
#include "app/capture_protection.h"

#include <gtest/gtest.h>

#include <chrono>

#include "window_fixture.h"

namespace app::testing {
namespace {

using platform::kAffinityExcludeFromCapture;
using platform::kAffinityNone;

// The handle is printed in lowercase hex as given, while the affinity uses uppercase digits padded
// to at least two, so 0x0 prints as 0x00 and 0xabc as 0xABC.
TEST(AffinityReportLine, HasTheFixedShape) {
  struct Case {
    desktop::NativeHandle handle;
    uint32_t affinity;
    bool exclude;
    const char* line;
  };
  const Case cases[] = {
      {0x4a00007, 0x11, true, "[capture] hwnd=0x4a00007 display affinity = 0x11 (enabled=true)"},
      {0x1a2b, 0x0, false, "[capture] hwnd=0x1a2b display affinity = 0x00 (enabled=false)"},
      {0xff, 0xabc, true, "[capture] hwnd=0xff display affinity = 0xABC (enabled=true)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(affinity_report_line(c.handle, c.affinity, c.exclude), c.line);
}

class CaptureExclusion : public WindowFixture {
 protected:
  // Captures stdout around the call so a test can check whether the read-back line was printed;
  // out may be null when only the status matters.
  base::Status exclude(bool on, bool report, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    auto result = set_capture_exclusion(*main, *affinity, on, report);
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return result;
  }
};

// Children get the same value as the window, but the printed line reports only the main window's
// read-back: 0x11 when on, 0x00 when off.
TEST_F(CaptureExclusion, SetsTheWindowAndEveryChildAndReportsTheReadBack) {
  affinity->add_children(kMainHandle, {0x101, 0x102});
  std::string printed;
  ASSERT_TRUE(exclude(true, true, &printed));
  EXPECT_EQ(printed, "[capture] hwnd=0x4a00007 display affinity = 0x11 (enabled=true)\n");
  EXPECT_EQ(affinity->value(0x101), kAffinityExcludeFromCapture);
  EXPECT_EQ(affinity->value(0x102), kAffinityExcludeFromCapture);

  ASSERT_TRUE(exclude(false, true, &printed));
  EXPECT_EQ(printed, "[capture] hwnd=0x4a00007 display affinity = 0x00 (enabled=false)\n");
  EXPECT_EQ(affinity->value(kMainHandle), kAffinityNone);
  EXPECT_EQ(affinity->value(0x102), kAffinityNone);
}

TEST_F(CaptureExclusion, WritesNothingWithoutReport) {
  std::string printed;
  ASSERT_TRUE(exclude(true, false, &printed));
  EXPECT_EQ(printed, "");
}

// A missing native handle fails before any affinity call and passes the framework's text through
// unchanged.
TEST_F(CaptureExclusion, WithoutAHandleFailsWithTheFrameworkText) {
  main->handle = base::fail("window has no native handle");
  std::string printed;
  auto result = exclude(true, true, &printed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window has no native handle");
  EXPECT_TRUE(affinity->calls().empty());
  EXPECT_EQ(printed, "");
}

// When the window itself refuses, the call fails with the refusal text and stops, so its child is
// never set and nothing is printed.
TEST_F(CaptureExclusion, ARefusingWindowFailsAndLeavesItsChildrenAlone) {
  affinity->add_children(kMainHandle, {0x101});
  affinity->refuse_set.insert(kMainHandle);
  std::string printed;
  auto result = exclude(true, true, &printed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "refused 0x4a00007");
  EXPECT_FALSE(affinity->value(0x101));
  EXPECT_EQ(printed, "");
}

// A refusing child does not fail the call; the other children are still set.
TEST_F(CaptureExclusion, ARefusingChildIsSkipped) {
  affinity->add_children(kMainHandle, {0x101, 0x102});
  affinity->refuse_set.insert(0x101);
  ASSERT_TRUE(exclude(true, false));
  EXPECT_EQ(affinity->value(0x102), kAffinityExcludeFromCapture);
}

// A failed read-back costs only the report line; the set still counts as success.
TEST_F(CaptureExclusion, AnUnreadableAffinityStillSucceedsWithoutALine) {
  affinity->refuse_get = true;
  std::string printed;
  EXPECT_TRUE(exclude(true, true, &printed));
  EXPECT_EQ(printed, "");
}

class ContentProtection : public WindowFixture {
 protected:
  base::Status protect(bool on, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    auto result = set_content_protection(app, *state, on);
    std::string printed = ::testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return result;
  }
};

// Both windows take the value, but only the overlay is reported; each call prints again even when
// the value is unchanged, and printed keeps only the last call's output.
TEST_F(ContentProtection, SwitchesBothWindowsAndReportsOnlyTheOverlay) {
  std::string printed;
  ASSERT_TRUE(protect(false, &printed));
  EXPECT_FALSE(state->capture_protected.get());
  EXPECT_EQ(affinity->value(kMainHandle), kAffinityNone);
  EXPECT_EQ(affinity->value(kSettingsHandle), kAffinityNone);
  EXPECT_EQ(printed, "[capture] hwnd=0x4a00007 display affinity = 0x00 (enabled=false)\n");

  ASSERT_TRUE(protect(true, &printed));
  ASSERT_TRUE(protect(true, &printed));  // again: same value, another line
  EXPECT_EQ(printed, "[capture] hwnd=0x4a00007 display affinity = 0x11 (enabled=true)\n");
  EXPECT_EQ(affinity->value(kSettingsHandle), kAffinityExcludeFromCapture);
}

// Both windows are tried even after the first fails, and the error is the last one seen: with only
// main refusing it names main while settings is still excluded, and with both refusing it names
// settings.
TEST_F(ContentProtection, RepliesWithTheLastFailureAfterTryingBothWindows) {
  affinity->refuse_set = {kMainHandle};
  auto only_main = protect(true);
  ASSERT_FALSE(only_main);
  EXPECT_EQ(only_main.error(), "refused 0x4a00007");
  EXPECT_EQ(affinity->value(kSettingsHandle), kAffinityExcludeFromCapture);

  affinity->refuse_set = {kMainHandle, kSettingsHandle};
  auto both = protect(true);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error(), "refused 0x4c00003");
}

TEST_F(ContentProtection, WithoutSettingsHandlesTheOverlayAlone) {
  app.remove_window("settings");
  EXPECT_TRUE(protect(true));
  EXPECT_EQ(affinity->value(kMainHandle), kAffinityExcludeFromCapture);
  affinity->refuse_set = {kMainHandle};
  EXPECT_FALSE(protect(true));
}

// The flag is stored before the service is used, so it changes even though the call fails.
TEST_F(ContentProtection, WithoutTheServiceStoresTheFlagAndFails) {
  services->affinity = platform::null_display_affinity();
  EXPECT_FALSE(protect(false));
  EXPECT_FALSE(state->capture_protected.get());
}

class WindowEvents : public WindowFixture {};

// Each re-exclusion is a single set on the window that raised the event; close, destroy and other
// events leave the affinity alone.
TEST_F(WindowEvents, ReexcludeOnMoveResizeFocusAndScaleOnly) {
  struct Case {
    WindowEvent event;
    bool reexcludes;
  };
  const Case cases[] = {
      {WindowEvent::Resized, true},
      {WindowEvent::Moved, true},
      {WindowEvent::Focused, true},
      {WindowEvent::Unfocused, true},
      {WindowEvent::ScaleFactorChanged, true},
      {WindowEvent::CloseRequested, false},
      {WindowEvent::Destroyed, false},
      {WindowEvent::Other, false},
  };
  for (const auto& c : cases) {
    for (auto* window : {main.get(), settings.get()}) {
      affinity->clear_calls();
      on_overlay_window_event(app, *window, c.event);
      EXPECT_EQ(affinity->calls().size(), c.reexcludes ? 1u : 0u)
          << window->label() << " event " << static_cast<int>(c.event);
    }
  }
}

// Windows other than main and settings are ignored, and so is every event while capture_protected
// is false.
TEST_F(WindowEvents, IgnoreOtherWindowsAndUnprotectedState) {
  auto other = app.add_window("about");
  on_overlay_window_event(app, *other, WindowEvent::Moved);
  state->capture_protected.set(false);
  on_overlay_window_event(app, *main, WindowEvent::Moved);
  EXPECT_TRUE(affinity->calls().empty());
}

class Keeper : public WindowFixture {
 protected:
  std::shared_ptr<ProtectKeeper> keeper = start_protect_keeper(app);
};

// A round is posted to the main thread when the interval elapses and sets main, then settings;
// each later interval adds one round, so three intervals give three sets on main.
TEST_F(Keeper, ReexcludesBothWindowsOnTheMainThread) {
  EXPECT_EQ(app.advance(kKeeperInterval - std::chrono::milliseconds(1)), 0u);
  EXPECT_TRUE(affinity->calls().empty());  // nothing until the main loop runs it
  EXPECT_EQ(app.advance(std::chrono::milliseconds(1)), 1u);
  EXPECT_EQ(affinity->calls(), (std::vector<platform::testing::FakeDisplayAffinity::SetCall>{
                                   {kMainHandle, kAffinityExcludeFromCapture},
                                   {kSettingsHandle, kAffinityExcludeFromCapture}}));
  EXPECT_EQ(app.advance(kKeeperInterval * 2), 2u);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 3u);
}

TEST_F(Keeper, OnlySleepsWhileProtectionIsOff) {
  state->capture_protected.set(false);
  app.advance(kKeeperInterval * 3);
  EXPECT_EQ(app.run_posted(), 0u);
  EXPECT_TRUE(affinity->calls().empty());
}

// After a main-loop stall of five intervals only one round runs, so rounds do not pile up while
// one waits; a further one-interval stall yields one more, two sets in all.
TEST_F(Keeper, KeepsAtMostOneRoundWaitingOnAStalledMainLoop) {
  app.stall(kKeeperInterval * 5);
  EXPECT_EQ(app.advance(std::chrono::milliseconds(0)), 1u);
  app.stall(kKeeperInterval);
  EXPECT_EQ(app.advance(std::chrono::milliseconds(0)), 1u);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 2u);
}

// The round checks the flag when it runs, not when it was scheduled, so turning protection off in
// between leaves both windows at none.
TEST_F(Keeper, ARoundScheduledBeforeProtectionWentOffLeavesNoWindowExcluded) {
  ASSERT_TRUE(set_content_protection(app, *state, false));
  affinity->clear_calls();
  app.advance(kKeeperInterval);
  EXPECT_TRUE(affinity->calls().empty());
  EXPECT_EQ(affinity->value(kMainHandle), kAffinityNone);
  EXPECT_EQ(affinity->value(kSettingsHandle), kAffinityNone);
}

// Without reports, the keeper cannot tell when an exclusion was undone, so it runs a round every
// interval: twenty intervals give twenty sets, and it is still running.
TEST_F(Keeper, NeverStopsWithABackendThatCannotTellWhatChanged) {
  app.advance(kKeeperInterval * 20);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 20u);
  EXPECT_TRUE(keeper->running());
}

// A backend that reports what could undo an exclusion: the keeper waits for
// its reports at rest.
class ReportedKeeper : public WindowFixture {
 protected:
  // app.readable is called with this value to simulate a report; it is set before the keeper
  // starts so the keeper sees a reporting backend.
  static constexpr int kReports = 42;
  ReportedKeeper() {
    affinity->reports = kReports;
    keeper = start_protect_keeper(app);
  }
  // Runs the first round, after which nothing is due.
  void settle() {
    ASSERT_EQ(app.advance(kKeeperInterval), 1u);
    ASSERT_FALSE(keeper->running());
    affinity->clear_calls();
  }
  std::shared_ptr<ProtectKeeper> keeper;
};

// One round that excludes both windows stops the keeper and leaves no timer, so later intervals
// run nothing.
TEST_F(ReportedKeeper, StopsOnceARoundLeftBothWindowsExcluded) {
  EXPECT_TRUE(keeper->running());
  EXPECT_EQ(app.advance(kKeeperInterval), 1u);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 1u);
  EXPECT_EQ(affinity->count_sets(kSettingsHandle), 1u);
  EXPECT_FALSE(keeper->running());
  EXPECT_EQ(app.advance(kKeeperInterval * 20), 0u);
  EXPECT_EQ(app.pending_timers(), 0u);
}

// A report with something due re-applies at once, outside any round, and restarts the rounds; they
// go on until a round finds nothing due, which here is the single round within five intervals.
TEST_F(ReportedKeeper, AReportOfAChangeReAppliesAtOnceAndUntilNothingIsDue) {
  settle();
  affinity->due = true;
  ASSERT_TRUE(app.readable(kReports));
  EXPECT_EQ(affinity->count_sets(kMainHandle), 1u);  // without waiting for a round
  EXPECT_EQ(affinity->count_sets(kSettingsHandle), 1u);
  EXPECT_TRUE(keeper->running());
  affinity->due = false;
  EXPECT_EQ(app.advance(kKeeperInterval * 5), 1u);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 2u);
  EXPECT_FALSE(keeper->running());
}

TEST_F(ReportedKeeper, AReportOfNothingDueSetsNothing) {
  settle();
  ASSERT_TRUE(app.readable(kReports));
  EXPECT_TRUE(affinity->calls().empty());
  EXPECT_FALSE(keeper->running());
}

// Refused sets still count as calls, so three failed rounds plus one success give four sets on
// settings; after that success only one round runs in three intervals.
TEST_F(ReportedKeeper, RetriesAFailedRoundEveryIntervalUntilOneSucceeds) {
  affinity->refuse_set = {kSettingsHandle};
  EXPECT_EQ(app.advance(kKeeperInterval * 3), 3u);
  EXPECT_TRUE(keeper->running());
  affinity->refuse_set.clear();
  EXPECT_EQ(app.advance(kKeeperInterval * 3), 1u);
  EXPECT_EQ(affinity->count_sets(kSettingsHandle), 4u);
  EXPECT_FALSE(keeper->running());
}

// An exclusion made on a window event restarts the rounds only when it fails or leaves something
// due; a plain success keeps the keeper at rest.
TEST_F(ReportedKeeper, AFailedOrStaleExclusionElsewhereStartsTheRounds) {
  settle();
  on_overlay_window_event(app, *main, WindowEvent::Moved);
  EXPECT_FALSE(keeper->running());  // it took, nothing reported

  affinity->refuse_set = {kMainHandle};
  on_overlay_window_event(app, *main, WindowEvent::Moved);
  EXPECT_TRUE(keeper->running());
  affinity->refuse_set.clear();
  app.advance(kKeeperInterval);
  ASSERT_FALSE(keeper->running());

  affinity->due = true;  // what its reads brought in
  on_overlay_window_event(app, *main, WindowEvent::Focused);
  EXPECT_TRUE(keeper->running());
}

// While protection is off, a due report sets nothing and the keeper stays stopped; switching
// protection on restarts it, and one good round stops it again.
TEST_F(ReportedKeeper, RestsWhileProtectionIsOffAndKeepsAgainOnceOn) {
  settle();
  ASSERT_TRUE(set_content_protection(app, *state, false));
  affinity->clear_calls();
  affinity->due = true;
  ASSERT_TRUE(app.readable(kReports));
  app.advance(kKeeperInterval * 3);
  EXPECT_TRUE(affinity->calls().empty());
  EXPECT_FALSE(keeper->running());

  affinity->due = false;
  ASSERT_TRUE(set_content_protection(app, *state, true));
  EXPECT_TRUE(keeper->running());
  affinity->clear_calls();
  EXPECT_EQ(app.advance(kKeeperInterval), 1u);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 1u);
  EXPECT_FALSE(keeper->running());
}

TEST_F(Keeper, SkipsAWindowThatDoesNotExist) {
  app.remove_window("settings");
  app.advance(kKeeperInterval);
  EXPECT_EQ(affinity->count_sets(kMainHandle), 1u);
  EXPECT_EQ(affinity->count_sets(kSettingsHandle), 0u);
}

TEST_F(Keeper, EndsWithItsTimer) {
  // The keeper and its timer end only once both the app state's reference and the fixture's are
  // dropped.
  app.state().manage(std::shared_ptr<ProtectKeeper>());
  keeper.reset();
  EXPECT_EQ(app.pending_timers(), 0u);
  EXPECT_EQ(app.advance(kKeeperInterval * 3), 0u);
  EXPECT_TRUE(affinity->calls().empty());
}

class Burst : public WindowFixture {};

TEST_F(Burst, TenExclusionsOnTheMainThreadEachOnlyWhileProtected) {
  // Burst rounds still run while protection is off but set nothing, because each round reads the
  // flag when it runs.
  start_protect_burst(app, main);
  EXPECT_EQ(app.advance(kBurstInterval - std::chrono::milliseconds(1)), 0u);
  EXPECT_TRUE(affinity->calls().empty());
  // Protection goes off after the burst was scheduled: the rest must not apply.
  ASSERT_TRUE(set_content_protection(app, *state, false));
  affinity->clear_calls();
  EXPECT_EQ(app.advance(kBurstInterval * kBurstCount), static_cast<size_t>(kBurstCount));
  EXPECT_TRUE(affinity->calls().empty());

  state->capture_protected.set(true);
  start_protect_burst(app, main);
  // 60 ms apart: ten rounds take ten intervals, and then the burst is over.
  EXPECT_EQ(app.advance(kBurstInterval * (kBurstCount - 1)), static_cast<size_t>(kBurstCount - 1));
  // After nine intervals only the last round remains; once it has run, no timer is left behind.
  EXPECT_EQ(app.advance(kBurstInterval * 5), 1u);
  EXPECT_EQ(affinity->count_sets(kMainHandle), static_cast<size_t>(kBurstCount));
  EXPECT_EQ(app.pending_timers(), 0u);
}

}  // namespace
}  // namespace app::testing
