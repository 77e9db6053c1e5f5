#pragma once
// The handle of a repeating timer of the main loop, or of a watch on a
// descriptor: it runs until the handle is destroyed or cancelled, whichever
// comes first.

#include <functional>
#include <utility>

namespace desktop {

class Timer {
 public:
  Timer() = default;
  explicit Timer(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Timer(Timer&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  // No further round runs after this returns, unless one is running on the
  // main thread right now and this is called from elsewhere.
  void cancel() {
    if (auto stop = std::exchange(cancel_, nullptr)) stop();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

}  // namespace desktop
