/*
 * Stands in for pointer input in tests: the cursor position is a plain field that reads and moves
 * act on, and each wheel turn is appended to `wheels`. Setting `fail` makes every call return that
 * message and leave the state untouched. `reaches_every_window` chooses what the backend reports
 * about the wheel's reach.
 */
#pragma once
// In-memory pointer input for tests.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/input.h"

namespace platform::testing {

class FakeInput : public Input {
 public:
  std::expected<std::pair<int32_t, int32_t>, std::string> cursor_position() override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    return position;
  }
  std::expected<void, std::string> set_cursor_position(int32_t x, int32_t y) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    position = {x, y};
    return {};
  }
  std::expected<void, std::string> wheel(int32_t delta) override {
    std::lock_guard lock(mutex_);
    if (fail) return std::unexpected(*fail);
    wheels.push_back(delta);
    return {};
  }

  bool wheel_reaches_every_window() const override { return reaches_every_window; }

  std::pair<int32_t, int32_t> position{0, 0};
  bool reaches_every_window = true;
  std::vector<int32_t> wheels;
  std::optional<std::string> fail;

 private:
  std::mutex mutex_;
};

}  // namespace platform::testing
