#pragma once
// Value types shared by the desktop framework and everything built on it.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace desktop {

using Json = nlohmann::json;

// Physical pixels, signed 32-bit as the window system reports them.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// Logical pixels, as the page sees them.
struct LogicalPosition {
  double x = 0;
  double y = 0;
};
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;  // full rectangle, not the work area
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

// The native window id (an X11 Window on Linux).
using NativeHandle = std::uintptr_t;

}  // namespace desktop
