#pragma once
// In-memory hotkey service for tests: registrations are recorded, chosen
// combinations are "taken", and the test presses and releases keys.

#include <algorithm>
#include <vector>

#include "platform/hotkeys.h"

namespace platform::testing {

class FakeHotkeyService : public HotkeyService {
 public:
  void set_handler(Handler handler) override { handler_ = std::move(handler); }

  std::expected<void, std::string> register_hotkey(const Hotkey& hotkey) override {
    attempts.push_back(hotkey);
    if (std::find(taken.begin(), taken.end(), hotkey) != taken.end())
      return std::unexpected(hotkey_text(hotkey) + " is already in use");
    registered.push_back(hotkey);
    return {};
  }

  // Delivers an event as the service would, only for registered hotkeys.
  bool deliver(const Hotkey& hotkey, HotkeyState state) {
    if (!handler_) return false;
    if (std::find(registered.begin(), registered.end(), hotkey) == registered.end()) return false;
    handler_(hotkey, state);
    return true;
  }

  std::vector<Hotkey> taken;
  std::vector<Hotkey> attempts;
  std::vector<Hotkey> registered;

 private:
  Handler handler_;
};

}  // namespace platform::testing
