/*
 * Builds a FakeApp with a "main" and a "settings" window, each given a fixed handle. It then
 * registers an OverlayState, and a SystemServices wired to fake affinity, pointer and hotkey
 * services, in app.state(); commands under test look them up there.
 */
#pragma once
// A fake application with both windows, the overlay state and fake platform
// services, and the process-wide overlay values reset around every test.

#include <gtest/gtest.h>

#include <memory>

#include "app/click_through.h"
#include "app/overlay_state.h"
#include "desktop/testing/fake_app.h"
#include "platform/display_affinity_fake.h"
#include "platform/hotkeys_fake.h"
#include "platform/pointer_watch_fake.h"
#include "platform/system_services.h"

namespace app::testing {

// Affinity sets are counted per handle, so these two values must differ.
inline constexpr desktop::NativeHandle kMainHandle = 0x4a00007;
inline constexpr desktop::NativeHandle kSettingsHandle = 0x4c00003;

class WindowFixture : public ::testing::Test {
 protected:
  WindowFixture() {
    reset_overlay_globals_for_testing();
    main = app.add_window("main");
    main->handle = kMainHandle;
    settings = app.add_window("settings");
    settings->handle = kSettingsHandle;
    // The settings size is preset because placement reads it; 467x448 is the size the placement
    // cases expect.
    settings->size = desktop::PhysicalSize{467, 448};
    state = std::make_shared<OverlayState>();
    app.state().manage(state);
    services = std::make_shared<platform::SystemServices>();
    // affinity, pointer and hotkeys come from default member initializers, which run before this
    // constructor body, so they are already non-null here.
    services->affinity = affinity;
    services->pointer = pointer;
    services->hotkeys = hotkeys;
    app.state().manage(services);
  }
  ~WindowFixture() override { reset_overlay_globals_for_testing(); }

  // Names of the events the fake app recorded, in the order they were emitted.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app.events()) names.push_back(e.name);
    return names;
  }

  desktop::testing::FakeApp app;
  std::shared_ptr<desktop::testing::FakeWindow> main;
  std::shared_ptr<desktop::testing::FakeWindow> settings;
  std::shared_ptr<OverlayState> state;
  std::shared_ptr<platform::SystemServices> services;
  std::shared_ptr<platform::testing::FakeDisplayAffinity> affinity =
      std::make_shared<platform::testing::FakeDisplayAffinity>();
  std::shared_ptr<platform::testing::FakePointerWatch> pointer =
      std::make_shared<platform::testing::FakePointerWatch>();
  std::shared_ptr<platform::testing::FakeHotkeyService> hotkeys =
      std::make_shared<platform::testing::FakeHotkeyService>();
};

}  // namespace app::testing
