#pragma once
// The managed state of the overlay windows: three flags the main thread owns.
// Every write, and every read that a window operation depends on, runs on the
// main thread (inline commands, hotkeys, window events, timers of the main
// loop); workers that must act on a flag post that work to the main thread.
// The flags are atomics so that threads which only look, as the pointer
// watcher does with `click_through` on every move, need no lock.

#include <atomic>

namespace app {

class OverlayFlag {
 public:
  explicit OverlayFlag(bool initial) : value_(initial) {}
  bool get() const { return value_.load(std::memory_order_relaxed); }
  void set(bool value) { value_.store(value, std::memory_order_relaxed); }
  // Flips the flag and returns the new value; a read and a write, as only the
  // main thread writes.
  bool toggle() {
    const bool next = !get();
    set(next);
    return next;
  }

 private:
  std::atomic<bool> value_;
};

struct OverlayState {
  OverlayFlag click_through{false};
  OverlayFlag capture_protected{true};
  OverlayFlag fullscreen{false};
};

}  // namespace app
