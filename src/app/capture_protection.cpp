/*
 * Keeps the "main" and "settings" windows excluded from screen capture while the overlay's
 * capture_protected flag is on. set_content_protection stores the flag and sets or clears the
 * affinity on both windows. Window events, delayed bursts and ProtectKeeper rounds apply it again.
 * The keeper runs every kKeeperInterval. When the affinity backend gives a change-report
 * descriptor, rounds stop once protection is off, or once every window took it and nothing is due;
 * a report starts them again. Without reports, rounds never stop. The keeper is found through app
 * state.
 */
#include "app/capture_protection.h"

#include <fmt/format.h>
#include <cstdio>

#include "platform/system_services.h"

namespace app {
namespace {

constexpr const char* kWindowLabels[] = {"main", "settings"};

// Never null: without managed services, a backend that excludes nothing.
std::shared_ptr<platform::DisplayAffinity> affinity_service(desktop::App& app) {
  auto services = app.state().get<platform::SystemServices>();
  return services ? services->affinity : platform::null_display_affinity();
}

// Main thread: the keeper's work, reading the flag now; whether every window
// there is took the exclusion.
bool exclude_windows_if_protected(desktop::App& app) {
  // Off counts as done, so a round while off cancels itself when reports exist.
  if (!protection_on(app)) return true;
  auto affinity = affinity_service(app);
  bool all = true;
  for (const char* label : kWindowLabels)
    if (auto window = app.get_window(label))
      all = set_capture_exclusion(*window, *affinity, true, false).has_value() && all;
  return all;
}

// After a re-application outside the keeper's rounds: a failure, or a change
// its reads brought in, is the keeper's to retry.
void tell_keeper(desktop::App& app, bool done) {
  auto keeper = app.state().get<ProtectKeeper>();
  // Rounds restart on a failure, or on success if the backend still says a new application is due.
  if (keeper && (!done || affinity_service(app)->reapplication_due())) keeper->rounds_due();
}

// One round of the burst, and the next one after it.
void burst_round(desktop::App& app, std::shared_ptr<desktop::Window> window, int left) {
  exclude_if_protected(app, *window);
  // Each call runs one round and posts the next: a count of 3 gives three rounds, one interval
  // apart. The shared_ptr keeps the window alive between posts, and the captured app reference
  // must outlive them.
  if (--left > 0)
    app.post_after(kBurstInterval,
                   [&app, window, left] { burst_round(app, std::move(window), left); });
}

}  // namespace

bool protection_on(desktop::App& app) {
  auto state = app.state().get<OverlayState>();
  return state && state->capture_protected.get();
}

std::string affinity_report_line(desktop::NativeHandle handle, uint32_t affinity, bool exclude) {
  return fmt::format("[capture] hwnd=0x{:x} display affinity = 0x{:02X} (enabled={})", handle,
                     affinity, exclude);
}

base::Status set_capture_exclusion(desktop::Window& window, platform::DisplayAffinity& affinity,
                                   bool exclude, bool report) {
  auto handle = window.native_handle();
  // A window without a native handle fails before the affinity is touched.
  if (!handle) return base::fail(handle.error());
  const uint32_t value = exclude ? platform::kAffinityExcludeFromCapture : platform::kAffinityNone;
  if (auto set = affinity.set_with_descendants(*handle, value); !set)
    return base::fail(set.error());
  if (report) {
    // A failed read-back only skips the report line; the call still succeeds.
    if (auto read_back = affinity.get(*handle)) {
      const std::string line = affinity_report_line(*handle, *read_back, exclude) + "\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
    }
  }
  return {};
}

std::vector<desktop::NativeHandle> protected_window_handles(desktop::App& app) {
  std::vector<desktop::NativeHandle> handles;
  for (const char* label : kWindowLabels)
    if (auto window = app.get_window(label))
      if (auto handle = window->native_handle()) handles.push_back(*handle);
  return handles;
}

base::Status set_content_protection(desktop::App& app, OverlayState& state, bool enabled) {
  // The flag is stored before any window is set, so it stays changed even if every window fails.
  // Only the last failure's error is returned.
  state.capture_protected.set(enabled);
  auto affinity = affinity_service(app);
  base::Status outcome;
  for (const char* label : kWindowLabels) {
    auto window = app.get_window(label);
    if (!window) continue;
    // Only the main window writes the read-back line to stdout.
    const bool report = std::string_view(label) == "main";
    if (auto done = set_capture_exclusion(*window, *affinity, enabled, report); !done)
      outcome = base::fail(done.error());
  }
  // Switched on, the keeper keeps it from now on.
  if (enabled)
    if (auto keeper = app.state().get<ProtectKeeper>()) keeper->rounds_due();
  return outcome;
}

bool capture_protection_supported(desktop::App& app) {
  return affinity_service(app)->excludes_from_capture();
}

void exclude_if_protected(desktop::App& app, desktop::Window& window) {
  if (!protection_on(app)) return;
  tell_keeper(app, set_capture_exclusion(window, *affinity_service(app), true, false).has_value());
}

void on_overlay_window_event(desktop::App& app, desktop::Window& window, WindowEvent event) {
  const std::string& label = window.label();
  if (label != "main" && label != "settings") return;
  switch (event) {
    case WindowEvent::Resized:
    case WindowEvent::Moved:
    case WindowEvent::Focused:
    case WindowEvent::Unfocused:
    case WindowEvent::ScaleFactorChanged:
      break;
    default:
      return;
  }
  if (!protection_on(app)) return;
  // The window is looked up again by label, and exclude_if_protected checks the flag once more.
  if (auto current = app.get_window(label)) exclude_if_protected(app, *current);
}

ProtectKeeper::ProtectKeeper(desktop::App& app) : app_(app), affinity_(affinity_service(app)) {
  // Only with a report descriptor can rounds stop and be restarted by a report.
  if (auto fd = affinity_->change_reports())
    reports_ = app_.when_readable(*fd, [this] { reported(); });
  rounds_due();
}

void ProtectKeeper::rounds_due() {
  // Calling this while rounds run does nothing, so repeated calls never stack timers.
  if (!rounds_.active()) rounds_ = app_.every(kKeeperInterval, [this] { round(); });
}

void ProtectKeeper::round() {
  const bool on = protection_on(app_);
  const bool done = exclude_windows_if_protected(app_);
  // Without reports nothing tells when the next round is needed.
  if (!reports_.active()) return;
  // Off, there is nothing to keep until it is switched on again.
  if (!on || (done && !affinity_->reapplication_due())) rounds_.cancel();
}

void ProtectKeeper::reported() {
  // Reports that bring no due application are ignored. Otherwise rounds restart, and one runs at
  // once rather than after an interval.
  if (!affinity_->reapplication_due()) return;
  rounds_due();
  round();
}

std::shared_ptr<ProtectKeeper> start_protect_keeper(desktop::App& app) {
  auto keeper = std::make_shared<ProtectKeeper>(app);
  // Managing the keeper is what lets tell_keeper and set_content_protection find it.
  app.state().manage(keeper);
  return keeper;
}

void start_protect_burst(desktop::App& app, std::shared_ptr<desktop::Window> window) {
  app.post_after(kBurstInterval,
                 [&app, window = std::move(window)] { burst_round(app, window, kBurstCount); });
}

}  // namespace app
