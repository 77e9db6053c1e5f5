#pragma once
// System-wide hotkeys.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum Modifier : uint32_t { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

struct Hotkey {
  uint32_t modifiers = 0;
  std::string key;  // "Space", "X", "S", "C", "Q", …
  // What it does, for desktops that list an application's shortcuts; not
  // part of the combination.
  std::string description = {};
  bool operator==(const Hotkey& other) const {
    return modifiers == other.modifiers && key == other.key;
  }
};

enum class HotkeyState { Pressed, Released };

// "Ctrl+Shift+Space": the modifiers in the order Ctrl, Alt, Shift, Super.
inline std::string hotkey_text(const Hotkey& hotkey) {
  std::string text;
  if (hotkey.modifiers & kControl) text += "Ctrl+";
  if (hotkey.modifiers & kAlt) text += "Alt+";
  if (hotkey.modifiers & kShift) text += "Shift+";
  if (hotkey.modifiers & kSuper) text += "Super+";
  return text + hotkey.key;
}

class HotkeyService {
 public:
  using Handler = std::function<void(const Hotkey&, HotkeyState)>;
  virtual ~HotkeyService() = default;
  virtual void set_handler(Handler handler) = 0;
  virtual std::expected<void, std::string> register_hotkey(const Hotkey& hotkey) = 0;
  // Several at once, answered per hotkey in the same order. A desktop that
  // binds an application's shortcuts as one set is asked once.
  virtual std::vector<std::expected<void, std::string>> register_hotkeys(
      const std::vector<Hotkey>& hotkeys) {
    std::vector<std::expected<void, std::string>> results;
    for (const auto& hotkey : hotkeys) results.push_back(register_hotkey(hotkey));
    return results;
  }
};

}  // namespace platform
