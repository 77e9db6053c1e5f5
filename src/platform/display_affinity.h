#pragma once
// Exclusion of windows from screen capture.

#include <cstdint>
#include <expected>
#include <memory>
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
  // requests together do so: the protection keeper runs this every 300 ms.
  virtual std::expected<void, std::string> set_with_descendants(desktop::NativeHandle window,
                                                                uint32_t value) {
    if (auto own = set(window, value); !own) return own;
    for (desktop::NativeHandle child : children(window)) (void)set(child, value);
    return {};
  }
  // Whether the system really keeps a window with the exclusion affinity out
  // of other programs' screenshots, recordings and screen sharing.
  virtual bool excludes_from_capture() const = 0;
};

// Where a window system has no capture exclusion of its own (X11), the
// backend keeps the affinity in this CARDINAL property of each window.
inline constexpr const char* kAffinityProperty = "_LUMVO_DISPLAY_AFFINITY";

}  // namespace platform
