#pragma once
// Global pointer motion, delivered on a thread of the watcher's own, and the
// two window reads/writes the click-through strip needs from that thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "desktop/types.h"

namespace platform {

// A window's outer rectangle in screen coordinates (right and bottom are
// left + width and top + height) and whether it lets the pointer through.
struct PointerTarget {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool ignores_pointer = false;
  bool operator==(const PointerTarget&) const = default;
};

class PointerWatch {
 public:
  using MoveHandler = std::function<void(int32_t x, int32_t y)>;
  virtual ~PointerWatch() = default;
  // Starts watching; `on_move` runs on the watcher thread for every move.
  // Only the first successful start counts; false when watching cannot begin.
  virtual bool start(MoveHandler on_move) = 0;

  // While off, no moves are watched or reported, and watching costs
  // nothing; on at start. Callable from any thread.
  virtual void set_watching(bool on) = 0;

  // Names the window the move handler will ask `target` about, so the
  // watcher can keep its rectangle and input region at hand, read again only
  // when the window system reports a change; 0 for none.
  virtual void track_window(desktop::NativeHandle window) = 0;

  // Both are meant for the move handler, on the watcher thread.
  virtual std::expected<PointerTarget, std::string> target(desktop::NativeHandle window) = 0;
  // true: an empty input region (pointer events reach what lies below);
  // false: the window's normal, full input region.
  virtual std::expected<void, std::string> set_ignores_pointer(desktop::NativeHandle window,
                                                               bool ignore) = 0;
};

}  // namespace platform
