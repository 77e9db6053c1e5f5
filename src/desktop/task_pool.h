#pragma once
// The worker threads that task commands run on. A task never waits for a
// thread while others block (a stalled connection, a sign-in waiting for the
// browser): when every worker is busy, a new one starts at once. Workers
// beyond the kept few end after a while without work.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace desktop {

class TaskPool {
 public:
  struct Limits {
    size_t kept = 4;  // started on demand, never ended before the pool
    // A bound on threads for a runaway: past it, tasks wait their turn.
    size_t most = 64;
    std::chrono::milliseconds idle_end = std::chrono::seconds(30);
  };

  TaskPool() : TaskPool(Limits{}) {}
  explicit TaskPool(Limits limits);
  // Runs every task posted so far to its end, then joins the workers.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);

  // Worker threads alive now.
  size_t threads() const;

 private:
  void work(std::thread::id self);
  void start_worker();  // with the lock held
  void join_retired();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::map<std::thread::id, std::thread> workers_;
  std::vector<std::thread> retired_;  // ended, not yet joined
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace desktop
