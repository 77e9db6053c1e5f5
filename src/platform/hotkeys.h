#pragma once
// System-wide hotkeys.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace platform {

enum Modifier : uint32_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

struct Hotkey {
  uint32_t modifiers = 0;
  std::string key;  // "Space", "X", "S", "C", "Q", …
  bool operator==(const Hotkey&) const = default;
};

enum class HotkeyState { Pressed, Released };

class HotkeyService {
 public:
  using Handler = std::function<void(const Hotkey&, HotkeyState)>;
  virtual ~HotkeyService() = default;
  virtual void set_handler(Handler handler) = 0;
  virtual std::expected<void, std::string> register_hotkey(const Hotkey& hotkey) = 0;
};

}  // namespace platform
