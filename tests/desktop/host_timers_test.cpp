// Timers of the real host's main loop (run under scripts/test-env.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "desktop/gtk/gtk_host.h"

namespace desktop::gtk {
namespace {

using namespace std::chrono_literals;

TEST(HostTimers, FireOnTheMainThreadInTheOrderTheyFallDueAndNotBefore) {
  HostConfig config;
  config.product_name = "lumvo-test";
  config.version = "1.0.0";
  config.identifier = "com.lumvo.test";
  auto created = Host::create(std::move(config));
  ASSERT_TRUE(created) << created.error();
  Host& host = **created;

  struct Fired {
    int which;
    std::chrono::steady_clock::duration after;
    bool on_main;
  };
  std::vector<Fired> fired;
  std::chrono::steady_clock::time_point start;
  host.set_setup_hook([&](App& app) {
    start = std::chrono::steady_clock::now();
    auto note = [&](int which) {
      fired.push_back({which, std::chrono::steady_clock::now() - start, host.on_main_thread()});
    };
    app.post_after(120ms, [&, note] {
      note(2);
      host.request_exit(0);
    });
    // Set from another thread, due first.
    std::thread([&app, note] { app.post_after(40ms, [note] { note(1); }); }).join();
    app.post_after(10s, [&] { host.request_exit(3); });  // in case none fires
  });
  auto code = host.run();
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0].which, 1);
  EXPECT_GE(fired[0].after, 40ms);
  EXPECT_EQ(fired[1].which, 2);
  EXPECT_GE(fired[1].after, 120ms);
  EXPECT_TRUE(fired[0].on_main && fired[1].on_main);
}

}  // namespace
}  // namespace desktop::gtk
