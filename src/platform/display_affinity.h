#pragma once
// Exclusion of windows from screen capture.

#include <cstdint>
#include <expected>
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
  virtual std::vector<desktop::NativeHandle> children(desktop::NativeHandle window) = 0;
};

}  // namespace platform
