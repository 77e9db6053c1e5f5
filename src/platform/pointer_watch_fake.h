/*
 * Stands in for a PointerWatch in tests: a test adds windows with put_window, drives motion with
 * move, and then checks the counters, the tracked window and the recorded input-region writes. One
 * mutex guards the map, the handler and the write log.
 */
#pragma once
// Scriptable pointer watcher for tests: the test moves the pointer, and the
// window rectangles and input regions live in memory.

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/pointer_watch.h"

namespace platform::testing {

class FakePointerWatch : public PointerWatch {
 public:
  // Every call counts in `starts`, even a refused one, and each successful call replaces the
  // stored handler.
  bool start(MoveHandler on_move) override {
    std::lock_guard lock(mutex_);
    ++starts;
    if (!start_succeeds) return false;
    handler_ = std::move(on_move);
    return true;
  }

  void set_watching(bool on) override {
    std::lock_guard lock(mutex_);
    watching = on;
  }

  void track_window(desktop::NativeHandle window) override {
    std::lock_guard lock(mutex_);
    tracked = window;
  }

  std::expected<PointerTarget, std::string> target(desktop::NativeHandle window) override {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so failed reads of unknown windows count too.
    ++target_reads;
    auto it = targets_.find(window);
    if (it == targets_.end()) return std::unexpected(std::string("no such window"));
    return it->second;
  }

  std::expected<void, std::string> set_ignores_pointer(desktop::NativeHandle window,
                                                       bool ignore) override {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so a write to an unknown window still appears in writes().
    writes_.push_back(ignore);
    auto it = targets_.find(window);
    if (it == targets_.end()) return std::unexpected(std::string("no such window"));
    it->second.ignores_pointer = ignore;
    return {};
  }

  // Delivers one move as the watcher thread would; false when not started
  // or not watching.
  bool move(int32_t x, int32_t y) {
    MoveHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (watching) handler = handler_;
    }
    // The handler runs after the lock is released: std::mutex is not recursive, so a handler
    // calling target or set_ignores_pointer would otherwise deadlock.
    if (!handler) return false;
    handler(x, y);
    return true;
  }

  void put_window(desktop::NativeHandle window, PointerTarget target) {
    std::lock_guard lock(mutex_);
    targets_[window] = target;
  }
  std::optional<PointerTarget> window(desktop::NativeHandle window) const {
    std::lock_guard lock(mutex_);
    auto it = targets_.find(window);
    if (it == targets_.end()) return std::nullopt;
    return it->second;
  }
  std::vector<bool> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  // Set false to make start refuse; watching begins on, as the interface requires.
  bool start_succeeds = true;
  desktop::NativeHandle tracked = 0;
  bool watching = true;
  int starts = 0;
  int target_reads = 0;

 private:
  mutable std::mutex mutex_;
  MoveHandler handler_;
  std::map<desktop::NativeHandle, PointerTarget> targets_;
  std::vector<bool> writes_;
};

}  // namespace platform::testing
