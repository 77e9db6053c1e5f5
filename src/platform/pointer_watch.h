#pragma once
// Global pointer motion, delivered on a thread of the watcher's own.

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class PointerWatch {
 public:
  using MoveHandler = std::function<void(int32_t x, int32_t y)>;
  virtual ~PointerWatch() = default;
  // Starts watching; `on_move` runs on the watcher thread for every move.
  virtual bool start(MoveHandler on_move) = 0;
};

}  // namespace platform
