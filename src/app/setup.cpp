// The setup hook, run once on the main thread when the event loop is ready.
#include <cstdio>

#include "app/capture_protection.h"
#include "app/click_through.h"
#include "app/hotkeys.h"
#include "app/run.h"
#include "app/window_commands.h"
#include "db/open_database.h"
#include "desktop/app.h"
#include "platform/system_services.h"

namespace app {

void setup_app(desktop::App& app) {
  auto services = app.state().get<platform::SystemServices>();
  if (!services) return;
  auto exclude = [&](desktop::Window& w, bool report) -> base::Status {
    return set_capture_exclusion(w, *services->affinity, true, report);
  };

  // 1. Both windows leave screen capture before anything can show them.
  for (const char* label : {"main", "settings"}) {
    auto window = app.get_window(label);
    if (!window) continue;
    bool report = std::string_view(label) == "main";
    if (auto done = exclude(*window, report); !done)
      std::fprintf(stderr, "[capture] initial exclusion failed (%s): %s\n", label,
                   done.error().c_str());
  }

  // Screen reads show what lies behind both windows, whatever the protection
  // switch says: the switch is about what other programs may capture, while
  // the overlay's own title bar and chat in a read only mislead the model and
  // hide changes behind it from the manual capture's comparison of views.
  services->screen->leave_out(protected_window_handles(app));

  // 2. The settings window lives shown but out of sight until it is opened.
  if (auto settings = app.get_window("settings")) {
    (void)settings->set_position({-32000, -32000});
    (void)settings->show();
    (void)exclude(*settings, false);
  }

  // 3. The protection keeper and the delayed reveal, timers of the main loop.
  start_protect_keeper(app);
  start_reveal_fallback(app);

  // 4. and 5. The overlay's clickable strip and the pointer watcher.
  record_overlay(app);
  install_pointer_hook(app);

  // 6. The five hotkeys; a taken one is reported and the rest still work.
  for (const auto& error : register_hotkeys(app))
    std::fprintf(stderr, "[shortcut] register failed (already in use?): %s\n", error.c_str());

  // 7. The history; without it the history commands answer with an error.
  if (auto db = db::open_database(*services->credentials); db)
    app.state().manage<db::HistoryDb>(*db);
  else
    std::fprintf(stderr, "[db] init failed: %s\n", db.error().c_str());
  std::fflush(stderr);
}

}  // namespace app
