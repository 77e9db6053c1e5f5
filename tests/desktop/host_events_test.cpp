// Host events through the real host and two real web views (run under
// scripts/test-env.sh): a fast stream reaches both pages whole, once and in
// order, events for one window keep their place, the overlay draws while it
// comes, and a window closed on the way holds nothing up.

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "desktop/gtk/gtk_host.h"
#include "desktop/gtk/web_window.h"

namespace desktop::gtk {
namespace {

using namespace std::chrono_literals;

constexpr int kEvents = 3000;
constexpr int kOnlyEvery = 500;  // an event for the settings window alone after every 500th

// Records every event; some work per event, as a page that renders each piece.
constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><body><script>
const got = [], only = [];
let early = 0, frames = 0, streaming = false;
(function tick() { if (streaming) frames++; requestAnimationFrame(tick); })();
__lumvo.listen('early', () => early++);
__lumvo.listen('n', (i) => {
  streaming = true;
  got.push(i);
  let x = 0;
  for (let k = 0; k < 20000; k++) x += k % 7;
  window.__sink = x;
});
__lumvo.listen('only', (i) => only.push([i, got.length]));
__lumvo.listen('end', () => {
  streaming = false;
  __lumvo.invoke('report', {got, only, early, frames});
});
__lumvo.invoke('ready', {});
</script>)HTML";

constexpr int kEarly = 5;

// As the window manager's close button does: the window gets a delete event.
void close_window(WebWindow& window) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  event->any.send_event = TRUE;
  gboolean handled = FALSE;
  g_signal_emit_by_name(window.widget(), "delete-event", event, &handled);
  gdk_event_free(event);
}

struct StreamRun {
  std::map<std::string, Json> reports;
  int exit_code = -1;
};

// Runs the host with both windows until every page still open has reported
// (or a minute has passed). `close_settings_after`: the settings window is
// closed once that many events have been emitted.
StreamRun run_stream(std::optional<int> close_settings_after) {
  HostConfig config;
  config.product_name = "lumvo-test";
  config.version = "1.0.0";
  config.identifier = "com.lumvo.test";
  // Both mapped off every monitor, as the program's windows are until shown:
  // their pages run and draw all the same.
  WindowSpec main;
  main.label = main.title = "main";
  main.url = "index.html";
  main.width = 400;
  main.height = 300;
  WindowSpec settings = main;
  settings.label = settings.title = "settings";
  config.windows = {main, settings};
  config.serve_asset = [](std::string_view) -> base::Result<ServedAsset> {
    return ServedAsset{"text/html", kPage, std::nullopt};
  };
  auto created = Host::create(std::move(config));
  EXPECT_TRUE(created) << (created ? "" : created.error());
  if (!created) return {};
  Host& host = **created;

  StreamRun run;
  int ready = 0;
  std::atomic<bool> settings_closed{false};
  std::thread emitter;
  host.set_setup_hook([&](App& app) {
    // Before the pages have loaded: whatever reaches them, nothing is held up.
    for (int i = 0; i < kEarly; ++i) (void)app.emit("early", Json(i));
    auto owned = std::make_unique<std::function<void()>>([&] { host.request_exit(2); });
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 60000,
        [](gpointer fn) {
          (*static_cast<std::function<void()>*>(fn))();
          return G_SOURCE_REMOVE;
        },
        owned.release(),
        [](gpointer fn) {
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(fn));
        });
  });
  host.set_command_handler([&](App& app, Invocation& call) {
    call.responder->resolve(Json(nullptr));
    if (call.name == "ready" && ++ready == 2) {
      emitter = std::thread([&] {
        for (int i = 0; i < kEvents; ++i) {
          if (close_settings_after && i == *close_settings_after) {
            host.post([&] {
              for (auto& w : host.windows())
                if (w->label() == "settings") close_window(*w);
              settings_closed = true;
            });
          }
          (void)app.emit("n", Json(i));
          if (i % kOnlyEvery == 0) (void)host.emit_to("settings", "only", Json(i));
          std::this_thread::sleep_for(100us);
        }
        (void)app.emit("end", Json(nullptr));
      });
    } else if (call.name == "report" && call.window) {
      run.reports[call.window->label()] = call.args;
      size_t open = settings_closed ? 1 : 2;
      if (run.reports.size() >= open) host.request_exit(0);
    }
    return true;
  });
  auto code = host.run();
  if (emitter.joinable()) emitter.join();
  run.exit_code = code ? *code : -1;
  return run;
}

Json numbers(int from, int to) {
  Json out = Json::array();
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(HostEvents, AFastStreamReachesBothPagesWholeOnceAndInOrderWhileTheyDraw) {
  StreamRun run = run_stream(std::nullopt);
  ASSERT_EQ(run.exit_code, 0) << "the pages did not both report within a minute";
  ASSERT_EQ(run.reports.size(), 2u);
  for (auto& [label, report] : run.reports) {
    SCOPED_TRACE(label);
    EXPECT_EQ(report["got"], numbers(0, kEvents));
    EXPECT_LE(report["early"].get<int>(), kEarly);
  }
  // The settings window's own events, each right after the event it followed.
  Json only = Json::array();
  for (int i = 0; i < kEvents; i += kOnlyEvery) only.push_back(Json::array({i, i + 1}));
  EXPECT_EQ(run.reports["settings"]["only"], only);
  EXPECT_EQ(run.reports["main"]["only"], Json::array());
  EXPECT_GE(run.reports["main"]["frames"].get<int>(), 1) << "no frame while the stream came";
}

TEST(HostEvents, AWindowClosedDuringTheStreamHoldsNothingUp) {
  StreamRun run = run_stream(kEvents / 3);
  ASSERT_EQ(run.exit_code, 0) << "the overlay did not report within a minute";
  ASSERT_EQ(run.reports.count("main"), 1u);
  EXPECT_EQ(run.reports["main"]["got"], numbers(0, kEvents));
  EXPECT_EQ(run.reports.count("settings"), 0u);
}

}  // namespace
}  // namespace desktop::gtk
