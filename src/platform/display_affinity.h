#pragma once
// Exclusion of windows from screen capture.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/types.h"

namespace platform {

inline constexpr uint32_t kAffinityNone = 0x00;
inline constexpr uint32_t kAffinityExcludeFromCapture = 0x11;

class DisplayAffinity {
 public:
  virtual ~DisplayAffinity() = default;
  virtual std::expected<void, std::string> set(desktop::NativeHandle window, uint32_t value) = 0;
  virtual std::expected<uint32_t, std::string> get(desktop::NativeHandle window) = 0;
  // Every descendant of the window (children, their children, …).
  virtual std::vector<desktop::NativeHandle> children(desktop::NativeHandle window) = 0;
  // `value` for the window and every descendant; the window's own outcome
  // (a descendant gone meanwhile is no error). Backends that can send the
  // requests together do so, and those that know nothing changed since the
  // same value was set send nothing: the protection keeper runs this every
  // 300 ms.
  virtual std::expected<void, std::string> set_with_descendants(desktop::NativeHandle window,
                                                                uint32_t value) {
    if (auto own = set(window, value); !own) return own;
    for (desktop::NativeHandle child : children(window)) (void)set(child, value);
    return {};
  }
  // Where the backend hears of every change that could undo a value set
  // with set_with_descendants (a window created or moved in below, another
  // program's write), the descriptor that becomes readable when one is
  // reported: the protection keeper then waits for a report instead of
  // re-applying on a clock. nullopt: the backend cannot tell.
  virtual std::optional<int> change_reports() { return std::nullopt; }
  // Reads what was reported; whether a window or tree set before may no
  // longer hold its value, so that setting it again is due. Always true for
  // a backend that cannot tell.
  virtual bool reapplication_due() { return true; }
  // Whether the system really keeps a window with the exclusion affinity out
  // of other programs' screenshots, recordings and screen sharing.
  virtual bool excludes_from_capture() const = 0;
};

// Where a window system has no capture exclusion of its own (X11), the
// backend keeps the affinity in this CARDINAL property of each window.
inline constexpr const char* kAffinityProperty = "_LUMVO_DISPLAY_AFFINITY";

}  // namespace platform
