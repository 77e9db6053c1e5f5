#include "desktop/task_pool.h"

#include <cstdio>
#include <system_error>

namespace desktop {

TaskPool::TaskPool(Limits limits) : limits_(limits) {}

TaskPool::~TaskPool() {
  std::vector<std::thread> all;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [id, thread] : workers_) all.push_back(std::move(thread));
    workers_.clear();
    for (auto& thread : retired_) all.push_back(std::move(thread));
    retired_.clear();
  }
  wake_.notify_all();
  for (auto& thread : all) thread.join();
}

void TaskPool::post(std::function<void()> task) {
  join_retired();
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Every idle worker may already be claimed by a task queued before this one.
    if (!stopping_ && queue_.size() > idle_ && workers_.size() < limits_.most) start_worker();
  }
  wake_.notify_one();
}

size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskPool::start_worker() {
  try {
    // The worker looks itself up only under the lock, which is held here.
    std::thread thread([this] { work(std::this_thread::get_id()); });
    workers_.emplace(thread.get_id(), std::move(thread));
  } catch (const std::system_error& e) {
    // The task waits for a worker that exists; with none it waits for the next post.
    std::fprintf(stderr, "[app] cannot start a task thread: %s\n", e.what());
    std::fflush(stderr);
  }
}

void TaskPool::join_retired() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(retired_);
  }
  for (auto& thread : done) thread.join();
}

void TaskPool::work(std::thread::id self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // whatever the task holds goes before the next one
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++idle_;
    bool woken =
        wake_.wait_for(lock, limits_.idle_end, [&] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (!woken && workers_.size() > limits_.kept) {
      auto me = workers_.find(self);
      if (me != workers_.end()) {
        retired_.push_back(std::move(me->second));
        workers_.erase(me);
        return;
      }
    }
  }
}

}  // namespace desktop
