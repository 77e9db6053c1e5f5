// Timers of the real host's main loop (run under scripts/test-env.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "desktop/gtk/gtk_host.h"

namespace desktop::gtk {
namespace {

using namespace std::chrono_literals;

// Builds a host with fixed product fields; the Result carries the error text that each test prints
// when creation fails.
base::Result<std::unique_ptr<Host>> test_host() {
  HostConfig config;
  config.product_name = "lumvo-test";
  config.version = "1.0.0";
  config.identifier = "com.lumvo.test";
  return Host::create(std::move(config));
}

TEST(HostTimers, FireOnTheMainThreadInTheOrderTheyFallDueAndNotBefore) {
  auto created = test_host();
  ASSERT_TRUE(created) << created.error();
  Host& host = **created;

  struct Fired {
    int which;
    std::chrono::steady_clock::duration after;
    bool on_main;
  };
  std::vector<Fired> fired;
  std::chrono::steady_clock::time_point start;
  // Everything is scheduled from the setup hook, and start is taken there before any post, so each
  // measured delay is at least what was asked unless a timer fires early.
  host.set_setup_hook([&](App& app) {
    start = std::chrono::steady_clock::now();
    // Records which timer ran, how long after start, and whether it was on the main thread; it
    // captures `fired`, `start` and `host` by reference.
    auto note = [&](int which) {
      fired.push_back({which, std::chrono::steady_clock::now() - start, host.on_main_thread()});
    };
    // Posted first but due last: if timers ran in posting order instead of due time,
    // fired[0].which would be 2. Exiting with 0 here is what the test expects.
    app.post_after(120ms, [&, note] {
      note(2);
      host.request_exit(0);
    });
    // Set from another thread, due first.
    std::thread([&app, note] { app.post_after(40ms, [note] { note(1); }); }).join();
    // An exit code of 3 fails EXPECT_EQ(*code, 0) instead of leaving the test to hang.
    app.post_after(10s, [&] { host.request_exit(3); });  // in case none fires
  });
  auto code = host.run();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].which, 1);
  // Only lower bounds: firing late is tolerated, firing before the due time is not.
  EXPECT_GE(fired[0].after, 40ms);
  EXPECT_EQ(fired[1].which, 2);
  EXPECT_GE(fired[1].after, 120ms);
  EXPECT_TRUE(fired[0].on_main && fired[1].on_main);
}

// A repeating timer runs on the main thread until its handle stops it; a main
// loop busy for many intervals gets one round back, not one per interval.
TEST(HostTimers, RepeatWithoutABacklogUntilTheirHandleStopsThem) {
  auto created = test_host();
  ASSERT_TRUE(created) << created.error();
  Host& host = **created;

  using Clock = std::chrono::steady_clock;
  constexpr auto kInterval = 30ms;
  std::vector<Clock::time_point> rounds;
  bool all_on_main = true;
  Timer timer;
  Clock::time_point stall_end, cancelled_at;
  host.set_setup_hook([&](App& app) {
    // The handle is kept so that a later callback can cancel it; each round stamps its time and
    // checks its thread.
    timer = app.every(kInterval, [&] {
      rounds.push_back(Clock::now());
      all_on_main = all_on_main && host.on_main_thread();
    });
    // At 100 ms this callback blocks the main loop for 12 intervals (360 ms), so about a dozen
    // rounds fall due while nothing can run.
    app.post_after(100ms, [&] {
      std::this_thread::sleep_for(kInterval * 12);  // the loop is busy elsewhere
      stall_end = Clock::now();
    });
    // Cancels at 800 ms, well after the stall ends at about 460 ms, which leaves room for several
    // normal rounds in between.
    app.post_after(800ms, [&] {
      timer.cancel();
      cancelled_at = Clock::now();
    });
    // Exiting at 1000 ms leaves 200 ms, about six intervals, in which a round after the cancel
    // would show up.
    app.post_after(1000ms, [&] { host.request_exit(0); });
  });
  auto code = host.run();
  ASSERT_TRUE(code) << code.error();
  // Counts rounds in the half-open range [from, to).
  auto count = [&](Clock::time_point from, Clock::time_point to) {
    return std::count_if(rounds.begin(), rounds.end(), [&](auto t) { return t >= from && t < to; });
  };
  EXPECT_TRUE(all_on_main);
  // stall_end minus 12 intervals is roughly when the stall began (about 100 ms), so the rounds
  // near 30, 60 and 90 ms should fall before it.
  EXPECT_GE(count(Clock::time_point{}, stall_end - kInterval * 12), 1);
  // Within 25 ms after the stall at most one round may run; a backlog would fire several queued
  // rounds back to back here.
  EXPECT_LE(count(stall_end, stall_end + kInterval - 5ms), 1) << "a backlog after the stall";
  EXPECT_GE(count(stall_end, cancelled_at), 2) << "it went on after the stall";
  EXPECT_EQ(count(cancelled_at, Clock::time_point::max()), 0) << "a round after its cancel";
  EXPECT_FALSE(timer.active());
}

}  // namespace
}  // namespace desktop::gtk
