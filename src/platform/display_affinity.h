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
  // Whether the system really keeps a window with the exclusion affinity out
  // of other programs' screenshots, recordings and screen sharing.
  virtual bool excludes_from_capture() const = 0;
};

// The X11 backend. The X server has no notion of capture exclusion, so the
// affinity is kept as the CARDINAL property `_LUMVO_DISPLAY_AFFINITY` of each
// window (read back from the server by `get`), over a connection of its own;
// it excludes nothing from capture. Null when the display cannot be opened.
std::shared_ptr<DisplayAffinity> x11_display_affinity();

// The name of that property.
inline constexpr const char* kAffinityProperty = "_LUMVO_DISPLAY_AFFINITY";

}  // namespace platform
