#pragma once
// The framework plugins the program adds at start, in their order: opener,
// process (built into the host), key-value store, window state and global
// shortcuts; then the updater, from the application's plugin settings.

#include <filesystem>
#include <memory>

#include "desktop/gtk/gtk_host.h"
#include "desktop/plugins/key_value_store.h"
#include "desktop/plugins/window_state_file.h"

namespace app {

struct Plugins {
  std::shared_ptr<desktop::plugins::KeyValueStores> stores;
  std::shared_ptr<desktop::plugins::WindowStateFile> window_state;
};

Plugins add_plugins(desktop::gtk::Host& host, const std::filesystem::path& data_dir);

// The updater's operations, configured from the application's plugin settings;
// first removes the stale downloads beside the running executable.
void add_updater(desktop::gtk::Host& host, const nlohmann::ordered_json& plugin_settings,
                 const std::string& version);

// Restores a window's saved state as it is created.
void restore_window_state(desktop::plugins::WindowStateFile& file, desktop::Window& window);
// Records a window's state after it moved or changed.
void record_window_state(desktop::plugins::WindowStateFile& file, desktop::Window& window);

}  // namespace app
