// The worker threads of task commands: a task gets a thread while others block.

#include "desktop/task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Far above any real wait; only there so that a task that never runs fails
// the test instead of hanging it.
constexpr auto kHang = 10s;

// Tasks that block until the test lets them go.
class Gate {
 public:
  void hold() { released_.wait(); }
  void release() { promise_.set_value(); }

 private:
  std::promise<void> promise_;
  std::shared_future<void> released_ = promise_.get_future().share();
};

bool eventually(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + kHang;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(TaskPool, ATaskRunsWhileMoreTasksBlockThanThereAreKeptThreads) {
  Gate gate;
  desktop::TaskPool pool;
  std::atomic<int> started{0};
  for (int i = 0; i < 20; ++i)
    pool.post([&] {
      ++started;
      gate.hold();
    });
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  auto status = ran.get_future().wait_for(kHang);
  EXPECT_EQ(status, std::future_status::ready);
  EXPECT_TRUE(eventually([&] { return started == 20; }));
  EXPECT_LE(pool.threads(), 21u);
  gate.release();
}

TEST(TaskPool, PastTheBoundTasksWaitTheirTurn) {
  Gate gate;
  desktop::TaskPool pool({.kept = 1, .most = 2});
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i)
    pool.post([&] {
      ++started;
      gate.hold();
    });
  std::atomic<bool> third{false};
  pool.post([&] { third = true; });
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third);
  EXPECT_EQ(pool.threads(), 2u);
  gate.release();
  EXPECT_TRUE(eventually([&] { return third.load(); }));
}

TEST(TaskPool, ThreadsBeyondTheKeptOnesEndWhenIdle) {
  Gate gate;
  desktop::TaskPool pool({.kept = 1, .most = 8, .idle_end = 20ms});
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i)
    pool.post([&] {
      ++started;
      gate.hold();
    });
  ASSERT_TRUE(eventually([&] { return started == 4; }));
  EXPECT_EQ(pool.threads(), 4u);
  gate.release();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 1; }));
  // The kept thread still takes work, and so do new ones.
  std::atomic<int> later{0};
  for (int i = 0; i < 3; ++i) pool.post([&] { ++later; });
  EXPECT_TRUE(eventually([&] { return later == 3; }));
}

TEST(TaskPool, EndingRunsEveryPostedTask) {
  std::atomic<int> done{0};
  {
    desktop::TaskPool pool({.kept = 1, .most = 1});
    for (int i = 0; i < 100; ++i)
      pool.post([&] {
        std::this_thread::sleep_for(100us);
        ++done;
      });
  }
  EXPECT_EQ(done, 100);
}

}  // namespace
