#pragma once
// In-memory application and windows for unit tests of the logic above the
// framework: every window operation is recorded, every read can be scripted.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app.h"
#include "desktop/invocation.h"
#include "desktop/window.h"

namespace desktop::testing {

class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }

  base::Result<NativeHandle> native_handle() const override { return read(handle); }
  base::Result<double> scale_factor() const override { return read(scale); }
  base::Result<PhysicalPosition> outer_position() const override { return read(position); }
  base::Result<PhysicalSize> outer_size() const override { return read(size); }
  base::Result<std::optional<Monitor>> current_monitor() const override { return read(monitor); }

  base::Status set_position(PhysicalPosition p) override {
    return act("set_position", [&] { position = p; });
  }
  base::Status show() override {
    return act("show", [&] { visible = true; });
  }
  base::Status set_focus() override {
    return act("set_focus", [&] { focused = true; });
  }
  base::Status set_fullscreen(bool on) override {
    return act(on ? "set_fullscreen(true)" : "set_fullscreen(false)", [&] { fullscreen = on; });
  }
  base::Status set_ignore_cursor_events(bool on) override {
    return act(on ? "ignore_cursor(true)" : "ignore_cursor(false)", [&] { ignore_cursor = on; });
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Scriptable reads and state; set them before the code under test runs.
  base::Result<NativeHandle> handle = NativeHandle{0x1234};
  base::Result<double> scale = 1.0;
  base::Result<PhysicalPosition> position = PhysicalPosition{0, 0};
  base::Result<PhysicalSize> size = PhysicalSize{780, 512};
  base::Result<std::optional<Monitor>> monitor = std::optional<Monitor>{};
  std::optional<std::string> fail_actions;  // every action fails with this text
  bool visible = false;
  bool focused = false;
  bool fullscreen = false;
  bool ignore_cursor = false;

 private:
  template <class T>
  base::Result<T> read(const base::Result<T>& value) const {
    std::lock_guard lock(mutex_);
    return value;
  }
  template <class F>
  base::Status act(const char* name, F&& apply) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(name);
    if (fail_actions) return base::fail(*fail_actions);
    apply();
    return {};
  }

  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct EmittedEvent {
  std::string name;
  Json payload;
};

class FakeApp : public App {
 public:
  std::shared_ptr<FakeWindow> add_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    auto w = std::make_shared<FakeWindow>(label);
    windows_[label] = w;
    return w;
  }
  void remove_window(const std::string& label) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }

  std::shared_ptr<Window> get_window(std::string_view label) override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  base::Status emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
    return {};
  }

  base::Status request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exit_code = code;
    return {};
  }

  // Posted work runs when the test calls run_posted(), as the main loop would.
  void post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    cv_.notify_all();
  }
  size_t run_posted() {
    size_t n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return n;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++n;
    }
  }

  // Timers wait on the test's own clock, which stands still until the test
  // moves it: advance() runs, in the order they fall due, the timers that
  // fall due by then, those they set themselves included. A repeating timer
  // falls due again one interval after it ran, as the main loop's do.
  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(timers_->mutex);
    timers_->due.insert({timers_->clock + delay, {std::move(fn), 0}});
  }
  Timer every(std::chrono::milliseconds interval, std::function<void()> fn) override {
    std::lock_guard lock(timers_->mutex);
    const uint64_t id = ++timers_->last_id;
    timers_->repeating[id] = {interval, std::make_shared<std::function<void()>>(std::move(fn))};
    timers_->due.insert({timers_->clock + interval, {nullptr, id}});
    // The queue may go before the handle (managed state outlives the app's
    // own members).
    return Timer([weak = std::weak_ptr<TimerQueue>(timers_), id] {
      auto timers = weak.lock();
      if (!timers) return;
      std::lock_guard lock(timers->mutex);
      timers->repeating.erase(id);
      std::erase_if(timers->due, [id](const auto& entry) { return entry.second.repeating == id; });
    });
  }
  size_t advance(std::chrono::milliseconds by) {
    std::chrono::milliseconds until;
    {
      std::lock_guard lock(timers_->mutex);
      until = timers_->clock + by;
    }
    size_t n = 0;
    for (;;) {
      std::function<void()> once;
      std::shared_ptr<std::function<void()>> round;
      {
        std::lock_guard lock(timers_->mutex);
        auto due = timers_->due.begin();
        if (due == timers_->due.end() || due->first > until) {
          timers_->clock = std::max(timers_->clock, until);
          return n;
        }
        timers_->clock = std::max(timers_->clock, due->first);
        auto entry = std::move(due->second);
        timers_->due.erase(due);
        if (entry.repeating == 0) {
          once = std::move(entry.fn);
        } else {
          auto& timer = timers_->repeating.at(entry.repeating);
          round = timer.fn;
          timers_->due.insert({timers_->clock + timer.interval, {nullptr, entry.repeating}});
        }
      }
      if (once)
        once();
      else
        (*round)();
      ++n;
    }
  }
  // A main loop busy for `by`: the clock moves on and nothing runs; the next
  // advance() runs each timer that fell due meanwhile once.
  void stall(std::chrono::milliseconds by) {
    std::lock_guard lock(timers_->mutex);
    timers_->clock += by;
  }
  size_t pending_timers() const {
    std::lock_guard lock(timers_->mutex);
    return timers_->due.size();
  }

  // Watches run when the test says their descriptor became readable.
  Timer when_readable(int fd, std::function<void()> fn) override {
    std::lock_guard lock(watches_->mutex);
    auto watch = std::make_shared<std::function<void()>>(std::move(fn));
    watches_->by_fd[fd] = watch;
    // Like the timers' queue, the watches may go before the handle.
    return Timer([weak_watches = std::weak_ptr(watches_), fd, weak = std::weak_ptr(watch)] {
      auto watches = weak_watches.lock();
      if (!watches) return;
      std::lock_guard lock(watches->mutex);
      if (auto it = watches->by_fd.find(fd);
          it != watches->by_fd.end() && it->second == weak.lock())
        watches->by_fd.erase(it);
    });
  }
  // Runs the watch on `fd`; false when there is none.
  bool readable(int fd) {
    std::shared_ptr<std::function<void()>> watch;
    {
      std::lock_guard lock(watches_->mutex);
      auto it = watches_->by_fd.find(fd);
      if (it == watches_->by_fd.end()) return false;
      watch = it->second;
    }
    (*watch)();
    return true;
  }

  // Tasks run on their own threads, joined by the destructor or join_tasks().
  void spawn(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.emplace_back(std::move(task));
  }
  void join_tasks() {
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t.join();
  }
  ~FakeApp() override { join_tasks(); }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  std::optional<int> exit_code;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::vector<EmittedEvent> events_;
  std::deque<std::function<void()>> posted_;
  struct TimerQueue {
    struct Entry {
      std::function<void()> fn;  // a one-off timer
      uint64_t repeating = 0;    // or the repeating timer with this id
    };
    struct Repeating {
      std::chrono::milliseconds interval;
      std::shared_ptr<std::function<void()>> fn;
    };
    mutable std::mutex mutex;
    std::chrono::milliseconds clock{0};
    std::multimap<std::chrono::milliseconds, Entry> due;
    std::map<uint64_t, Repeating> repeating;
    uint64_t last_id = 0;
  };
  std::shared_ptr<TimerQueue> timers_ = std::make_shared<TimerQueue>();
  struct Watches {
    std::mutex mutex;
    std::map<int, std::shared_ptr<std::function<void()>>> by_fd;
  };
  std::shared_ptr<Watches> watches_ = std::make_shared<Watches>();
  std::vector<std::thread> tasks_;
};

// Collects the one reply of an invocation.
struct ReplyCapture {
  std::shared_ptr<Responder> responder() {
    return std::make_shared<Responder>([this](base::Result<std::string> r) {
      std::lock_guard lock(mutex);
      if (r)
        text = *r, reply = Json::parse(*r);
      else
        reply = base::fail(r.error());
      cv.notify_all();
    });
  }
  base::Result<Json> wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return reply.has_value(); });
    return *reply;
  }
  // The reply, or nothing when none came within `limit`.
  std::optional<base::Result<Json>> wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, limit, [&] { return reply.has_value(); });
    return reply;
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<base::Result<Json>> reply;
  std::string text;  // the reply as sent, key order included
};

}  // namespace desktop::testing
