#pragma once
// The managed state of the overlay windows: three flags, each behind its own
// lock. Locks are never nested and are released before any window operation,
// except by the click-through hotkey (see hotkeys.cpp).

#include <mutex>

namespace app {

class LockedFlag {
 public:
  explicit LockedFlag(bool initial) : value_(initial) {}
  bool get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(bool value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  // Flips the flag and returns the new value.
  bool toggle() {
    std::lock_guard lock(mutex_);
    value_ = !value_;
    return value_;
  }
  // For the one caller that keeps the lock across its window work.
  std::mutex& mutex() const { return mutex_; }
  bool& value_unlocked() { return value_; }

 private:
  mutable std::mutex mutex_;
  bool value_;
};

struct OverlayState {
  LockedFlag click_through{false};
  LockedFlag capture_protected{true};
  LockedFlag fullscreen{false};
};

}  // namespace app
