#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "app/capture_protection.h"
#include "app/commands.h"
#include "app/dotenv.h"
#include "app/fatal.h"
#include "app/history_checkpoint.h"
#include "app/hotkeys.h"
#include "app/overlay_state.h"
#include "app/plugins.h"
#include "config/context.h"
#include "desktop/gtk/gtk_host.h"
#include "net/http_client.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/system_services.h"

namespace app {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Builds the configuration on a thread with an 8 MiB stack and joins it.
base::Result<config::Context> build_context_on_thread() {
  struct Job {
    std::optional<base::Result<config::Context>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->result =
        config::build_context(config::AssetTable(config::embedded_assets(), desktop::kOrigin));
    return nullptr;
  };
  int rc = pthread_create(&thread, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

desktop::WindowSpec window_spec(const config::WindowConfig& w) {
  desktop::WindowSpec s;
  s.label = w.label;
  s.title = w.title;
  s.url = w.url;
  s.width = w.width;
  s.height = w.height;
  s.min_width = w.min_width;
  s.min_height = w.min_height;
  s.max_width = w.max_width;
  s.max_height = w.max_height;
  s.center = w.center;
  s.resizable = w.resizable;
  s.focus = w.focus;
  s.visible = w.visible;
  s.transparent = w.transparent;
  s.decorations = w.decorations;
  s.always_on_top = w.always_on_top;
  s.skip_taskbar = w.skip_taskbar;
  s.fullscreen = w.fullscreen;
  s.maximized = w.maximized;
  s.zoom_hotkeys = w.zoom_hotkeys_enabled;
  return s;
}

desktop::HostConfig host_config(std::shared_ptr<const config::Context> ctx, bool automation) {
  desktop::HostConfig c;
  c.product_name = ctx->product_name;
  c.version = ctx->package.version_text;
  c.identifier = ctx->identifier;
  for (const auto& w : ctx->windows)
    if (w.create) c.windows.push_back(window_spec(w));
  c.icon_rgba.assign(ctx->icon.rgba.begin(), ctx->icon.rgba.end());
  c.icon_size = static_cast<int>(ctx->icon.width);
  c.serve_asset = [ctx](std::string_view path) -> base::Result<desktop::ServedAsset> {
    auto asset = ctx->assets.serve(path);
    if (!asset) return base::fail(asset.error());
    return desktop::ServedAsset{asset->mime_type, *asset->body, asset->content_security_policy};
  };
  c.check_operation = [ctx](std::string_view op, bool local, std::string_view label) {
    return ctx->authority.authorize(op, local, label);
  };
  c.check_opener_url = [ctx](std::string_view url) { return ctx->authority.check_opener_url(url); };
#ifdef LUMVO_DEVTOOLS_ON
  c.devtools = true;
#endif
  c.automation = automation;
#ifdef LUMVO_WEB_EXTENSIONS_DIR
  // The collector hook of automation_extension.cpp, for tests and benchmarks.
  if (automation) c.web_extensions_dir = LUMVO_WEB_EXTENSIONS_DIR;
#endif
  return c;
}

// One program per data folder: a second start only says so and leaves.
void take_instance_lock(const std::filesystem::path& data_dir) {
  std::error_code ec;
  // The user's alone from the start; opening the history makes an older
  // folder so as well.
  if (std::filesystem::create_directories(data_dir, ec))
    std::filesystem::permissions(data_dir, std::filesystem::perms::owner_all, ec);
  // When the lock file cannot be opened it cannot tell: run rather than refuse.
  if (platform::lock_for_process_life(data_dir / ".lumvo.lock") ==
      platform::ProcessLock::HeldByAnother) {
    std::fprintf(stderr, "[app] another Lumvo is already running for %s\n", data_dir.c_str());
    std::fflush(stderr);
    std::_Exit(0);
  }
}

WindowEvent to_app_event(desktop::WindowEvent event) {
  switch (event) {
    case desktop::WindowEvent::Resized:
      return WindowEvent::Resized;
    case desktop::WindowEvent::Moved:
      return WindowEvent::Moved;
    case desktop::WindowEvent::Focused:
      return WindowEvent::Focused;
    case desktop::WindowEvent::Unfocused:
      return WindowEvent::Unfocused;
    case desktop::WindowEvent::ScaleFactorChanged:
      return WindowEvent::ScaleFactorChanged;
  }
  return WindowEvent::Other;
}

}  // namespace

void run(int argc, char** argv) {
  // Before any thread exists: the environment and the HTTP library.
  load_dotenv();
  net::init_http();

  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") {
#ifdef LUMVO_AUTOMATION_ON
      automation = true;
#else
      std::fprintf(stderr, "[app] this build does not support --automation\n");
      std::_Exit(2);
#endif
    }
  }

  auto data_dir = platform::data_dir("com.lumvo");
  if (data_dir) take_instance_lock(*data_dir);

  auto context = build_context_on_thread();
  if (!context) fatal("the generated configuration failed during creation: " + context.error());
  auto ctx = std::make_shared<const config::Context>(std::move(*context));

  auto host = desktop::gtk::Host::create(host_config(ctx, automation));
  if (!host) fatal("error while running the application: " + host.error());
  desktop::gtk::Host& app = **host;

  app.state().manage(std::make_shared<OverlayState>());
  auto services = platform::make_system_services();
  app.state().manage(services);

  Plugins plugins;
  if (data_dir) plugins = add_plugins(app, *data_dir);
  add_updater(app, ctx->plugin_settings, ctx->package.version_text);
  install_hotkey_handler(app);

  auto window_state = plugins.window_state;
  app.set_window_created_hook([window_state](desktop::App&, desktop::Window& w) {
    if (window_state) restore_window_state(*window_state, w);
  });
  app.set_window_event_handler(
      [window_state](desktop::App& a, desktop::Window& w, desktop::WindowEvent event) {
        on_overlay_window_event(a, w, to_app_event(event));
        if (window_state &&
            (event == desktop::WindowEvent::Moved || event == desktop::WindowEvent::Resized))
          record_window_state(*window_state, w);
      });
  app.set_setup_hook([](desktop::App& a) { setup_app(a); });
  app.set_command_handler(dispatch_command);

  auto code = app.run();
  if (!code) fatal("error while running the application: " + code.error());
  // Every orderly exit ends the loop: quit_app, Ctrl+Shift+Q, the last window closed.
  checkpoint_history_for_exit(app);
  if (window_state) (void)window_state->save();
  if (plugins.stores) (void)plugins.stores->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(*code);
}

}  // namespace app
