/*
 * Keeps each window's saved position and flags in a map behind one mutex, and moves that map to
 * and from a JSON file. load() fills the map from the file and remembers whether reading failed.
 * record() updates entries as windows change. save() writes the whole map atomically, but refuses
 * while the last load failed. position_to_restore() hands back a saved position only when
 * position_on_some_monitor() finds the window's top strip grabbable on a current monitor.
 */
#include "desktop/plugins/window_state_file.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/json_parse.h"
#include "desktop/plugins/plugin_files.h"
#include "platform/files.h"

namespace desktop::plugins {

namespace {

constexpr int64_t kGrabStripHeight = 44;
constexpr int64_t kGrabWidth = 48;

// Parsed non-negative integers may be stored as unsigned, so those are bounded against INT32_MAX
// alone; for example, 3000000000 gives nullopt and the whole entry is then skipped.
std::optional<int32_t> read_coordinate(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  auto v = it->get<int64_t>();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(v);
}

std::optional<bool> read_flag(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace

bool position_on_some_monitor(PhysicalPosition position, PhysicalSize size,
                              const std::vector<Monitor>& monitors) {
  // 64-bit throughout: positions near the 32-bit limits must not wrap.
  int64_t width = std::max<int64_t>(1, size.width);
  int64_t height = std::max<int64_t>(1, size.height);
  int64_t left = position.x, top = position.y;
  int64_t right = left + width;
  // Example: an 800x30 window at (100,50) has strip_bottom 80 and need_width 48; on a 1920x1080
  // monitor at (0,0) the overlap is min(900,1920)-max(100,0)=800, so it counts as visible.
  int64_t strip_bottom = top + std::min(height, kGrabStripHeight);
  int64_t need_width = std::min(width, kGrabWidth);
  for (const Monitor& m : monitors) {
    int64_t m_left = m.position.x, m_top = m.position.y;
    int64_t m_right = m_left + m.size.width, m_bottom = m_top + m.size.height;
    // The strip must fit one monitor vertically; a strip that straddles two stacked monitors fails
    // on both.
    if (top < m_top || strip_bottom > m_bottom) continue;
    // Negative when the window lies wholly beside this monitor, which then fails the width test.
    int64_t overlap = std::min(right, m_right) - std::max(left, m_left);
    if (overlap >= need_width) return true;
  }
  return false;
}

Json window_states_to_json(const WindowStates& states) {
  Json out = Json::object();
  for (const auto& [label, s] : states) {
    out[label] = {{"x", s.position.x},
                  {"y", s.position.y},
                  {"maximized", s.maximized},
                  {"decorated", s.decorated},
                  {"fullscreen", s.fullscreen}};
  }
  return out;
}

base::Result<WindowStates> window_states_from_text(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed) return base::fail(fmt::format("not valid JSON ({})", parsed.error()));
  if (!parsed->is_object()) return base::fail("not a JSON object");
  WindowStates states;
  for (const auto& [label, entry] : parsed->items()) {
    // A malformed entry is dropped on its own; only unparsable text or a non-object top level
    // fails the load.
    if (!entry.is_object()) continue;
    auto x = read_coordinate(entry, "x");
    auto y = read_coordinate(entry, "y");
    auto maximized = read_flag(entry, "maximized");
    auto decorated = read_flag(entry, "decorated");
    auto fullscreen = read_flag(entry, "fullscreen");
    if (!x || !y || !maximized || !decorated || !fullscreen) continue;
    states[label] = WindowState{{*x, *y}, *maximized, *decorated, *fullscreen};
  }
  return states;
}

WindowStateFile::WindowStateFile(const std::filesystem::path& data_dir)
    : file_(data_dir / std::string(kWindowStateFileName)) {}

base::Result<WindowStates> WindowStateFile::load() {
  // The file is read before the lock is taken, so state() and record() are not held up by disk
  // access.
  auto text = read_file_if_exists(file_);
  std::lock_guard lock(mutex_);
  if (!text) {
    load_error_ = text.error();
    return base::fail(text.error());
  }
  // A missing file clears any earlier error, so save() may write a fresh file again.
  if (!*text) {
    load_error_.reset();
    states_.clear();
    return states_;
  }
  auto states = window_states_from_text(**text);
  // states_ keeps its earlier contents, but load_error_ now stops save() from overwriting the
  // damaged file.
  if (!states) {
    load_error_ = fmt::format("cannot load {}: {}", file_.string(), states.error());
    return base::fail(*load_error_);
  }
  load_error_.reset();
  states_ = std::move(*states);
  return states_;
}

WindowStates WindowStateFile::states() const {
  std::lock_guard lock(mutex_);
  return states_;
}

std::optional<WindowState> WindowStateFile::state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  if (it == states_.end()) return std::nullopt;
  return it->second;
}

void WindowStateFile::record(std::string_view label, const WindowState& state) {
  std::lock_guard lock(mutex_);
  auto it = states_.find(label);
  // Example: with (200,100) stored, recording the parking position with maximized true keeps
  // (200,100) and takes the new flags.
  if (state.position == kParkingPosition) {
    // Only the flags are news; with no real position known there is nothing
    // to restore, so nothing is recorded.
    if (it == states_.end()) return;
    PhysicalPosition kept = it->second.position;
    it->second = state;
    it->second.position = kept;
    return;
  }
  // find() looked the key up by string_view through std::less<>; inserting needs an owned
  // std::string key.
  states_.insert_or_assign(std::string(label), state);
}

std::optional<PhysicalPosition> WindowStateFile::position_to_restore(
    std::string_view label, PhysicalSize size, const std::vector<Monitor>& monitors) const {
  auto saved = state(label);
  // state() copies the entry under the lock, so the monitor check below runs without holding it.
  if (!saved || saved->position == kParkingPosition) return std::nullopt;
  if (!position_on_some_monitor(saved->position, size, monitors)) return std::nullopt;
  return saved->position;
}

base::Status WindowStateFile::save() const {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (load_error_)
      return base::fail(
          fmt::format("window state not saved, the file could not be read: {}", *load_error_));
    // Only the JSON text is built under the lock; the atomic write happens after the lock is
    // released.
    text = window_states_to_json(states_).dump(2) + "\n";
  }
  return platform::write_file_atomically(file_, text);
}

}  // namespace desktop::plugins
