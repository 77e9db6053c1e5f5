#pragma once
// The saved state of each window, in ".window-state.json" of the data folder:
// its physical outer position, maximized, decorated and fullscreen. Size and
// visibility are deliberately not kept.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/types.h"

namespace desktop::plugins {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// Where the settings window waits while closed; never a position to restore.
inline constexpr PhysicalPosition kParkingPosition{-32000, -32000};

struct WindowState {
  PhysicalPosition position;
  bool maximized = false;
  bool decorated = false;
  bool fullscreen = false;
  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// Whether a window at `position` with `size` could be seen and grabbed: its
// top strip (up to 44 pixels high, where the page's title bar lies) must lie
// on one monitor, at least 48 pixels of it wide (or the whole window if it is
// narrower). A frameless window without a taskbar button restored elsewhere
// would be lost.
bool position_on_some_monitor(PhysicalPosition position, PhysicalSize size,
                              const std::vector<Monitor>& monitors);

class WindowStateFile {
 public:
  // The file ".window-state.json" inside `data_dir`.
  explicit WindowStateFile(const std::filesystem::path& data_dir);

  const std::filesystem::path& file() const { return file_; }

  // Reads the file: a missing file is no saved state; an unreadable or
  // invalid file is an error, and from then on save() refuses to replace it,
  // so a damaged file is kept for inspection instead of being overwritten.
  // Entries whose fields have the wrong types are skipped.
  base::Result<WindowStates> load();

  // What was loaded or recorded since.
  WindowStates states() const;
  std::optional<WindowState> state(std::string_view label) const;

  // Records a window's current state. While the window sits at the parking
  // position its last real position is kept; only the flags change.
  void record(std::string_view label, const WindowState& state);

  // The saved position of `label` when it would be visible on the current
  // monitors at the given size; nullopt when none is saved or it would not.
  std::optional<PhysicalPosition> position_to_restore(std::string_view label, PhysicalSize size,
                                                      const std::vector<Monitor>& monitors) const;

  // Writes every recorded state atomically.
  base::Status save() const;

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  WindowStates states_;
  std::optional<std::string> load_error_;
};

// The file's JSON form and back; exposed for tests.
Json window_states_to_json(const WindowStates& states);
base::Result<WindowStates> window_states_from_text(std::string_view text);

}  // namespace desktop::plugins
