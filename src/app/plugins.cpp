#include "app/plugins.h"

#include <cstdio>

#include "desktop/args.h"
#include "desktop/executable.h"
#include "desktop/gtk/web_window.h"
#include "desktop/plugins/updater.h"
#include "platform/system_services.h"

namespace app {

namespace {

using base::Result;
using desktop::Json;

Result<std::string> path_arg(const Json& args) {
  return desktop::operation_arg<std::string>(args, "path");
}

Result<std::string> key_arg(const Json& args) {
  return desktop::operation_arg<std::string>(args, "key");
}

using StoreFn = std::function<Result<Json>(desktop::plugins::KeyValueStore&, const Json& args)>;

desktop::gtk::Operation store_op(std::shared_ptr<desktop::plugins::KeyValueStores> stores,
                                 StoreFn fn) {
  return [stores, fn](desktop::App&, desktop::Window&, const Json& args) -> Result<Json> {
    auto path = path_arg(args);
    if (!path) return base::fail(path.error());
    auto store = stores->load(*path);
    if (!store) return base::fail(store.error());
    return fn(**store, args);
  };
}

Result<Json> done(const base::Status& s) {
  if (!s) return base::fail(s.error());
  return Json(nullptr);
}

void add_store_operations(desktop::gtk::Host& host,
                          const std::shared_ptr<desktop::plugins::KeyValueStores>& stores) {
  using Store = desktop::plugins::KeyValueStore;
  host.add_operation("store:load", store_op(stores, [](Store&, const Json&) -> Result<Json> {
                       return Json(nullptr);
                     }));
  host.add_operation("store:get_store",
                     [stores](desktop::App&, desktop::Window&, const Json& args) -> Result<Json> {
                       auto path = path_arg(args);
                       if (!path) return base::fail(path.error());
                       return Json(stores->get_store(*path) != nullptr);
                     });
  host.add_operation("store:get", store_op(stores, [](Store& s, const Json& a) -> Result<Json> {
                       auto key = key_arg(a);
                       if (!key) return base::fail(key.error());
                       return s.get(*key).value_or(Json(nullptr));
                     }));
  host.add_operation("store:has", store_op(stores, [](Store& s, const Json& a) -> Result<Json> {
                       auto key = key_arg(a);
                       if (!key) return base::fail(key.error());
                       return Json(s.has(*key));
                     }));
  host.add_operation("store:set", store_op(stores, [](Store& s, const Json& a) -> Result<Json> {
                       auto key = key_arg(a);
                       if (!key) return base::fail(key.error());
                       s.set(*key, a.value("value", Json(nullptr)));
                       return Json(nullptr);
                     }));
  host.add_operation("store:delete", store_op(stores, [](Store& s, const Json& a) -> Result<Json> {
                       auto key = key_arg(a);
                       if (!key) return base::fail(key.error());
                       return Json(s.remove(*key));
                     }));
  host.add_operation("store:clear", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       s.clear();
                       return Json(nullptr);
                     }));
  host.add_operation("store:reset", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       s.reset();
                       return Json(nullptr);
                     }));
  host.add_operation("store:keys", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       return Json(s.keys());
                     }));
  host.add_operation("store:values", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       return Json(s.values());
                     }));
  host.add_operation("store:entries", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       Json out = Json::array();
                       for (auto& [k, v] : s.entries()) out.push_back(Json::array({k, v}));
                       return out;
                     }));
  host.add_operation("store:length", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       return Json(s.length());
                     }));
  host.add_operation("store:save", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       return done(s.save());
                     }));
  host.add_operation("store:reload", store_op(stores, [](Store& s, const Json&) -> Result<Json> {
                       return done(s.reload());
                     }));
}

}  // namespace

void restore_window_state(desktop::plugins::WindowStateFile& file, desktop::Window& window) {
  auto size = window.outer_size();
  auto& web = static_cast<desktop::gtk::WebWindow&>(window);
  std::vector<desktop::Monitor> monitors = desktop::gtk::monitors_of_display();
  if (size) {
    if (auto position = file.position_to_restore(window.label(), *size, monitors))
      (void)window.set_position(*position);
  }
  if (auto state = file.state(window.label())) {
    if (state->maximized) (void)web.toggle_maximize();
    if (state->fullscreen) (void)window.set_fullscreen(true);
  }
}

void record_window_state(desktop::plugins::WindowStateFile& file, desktop::Window& window) {
  auto& web = static_cast<desktop::gtk::WebWindow&>(window);
  auto position = window.outer_position();
  if (!position) return;
  file.record(window.label(), {*position, web.is_maximized(), false, web.is_fullscreen()});
}

void add_updater(desktop::gtk::Host& host, const nlohmann::ordered_json& plugin_settings,
                 const std::string& version) {
  namespace updater = desktop::plugins::updater;
  // A run that ended during a download left its staged file beside us.
  if (auto executable = desktop::running_executable())
    for (const std::string& problem : updater::remove_stale_downloads(executable->parent_path()))
      std::fprintf(stderr, "[updater] %s\n", problem.c_str());
  auto config =
      updater::updater_config(plugin_settings.value("updater", nlohmann::ordered_json()), version);
  if (!config) {
    std::string why = config.error();
    auto refuse = [why](const Json&) -> Result<Json> { return base::fail(why); };
    host.add_blocking_operation("updater:check", refuse);
    host.add_blocking_operation("updater:download_and_install", refuse);
    return;
  }
  auto shared = std::make_shared<updater::UpdaterConfig>(std::move(*config));
  host.add_blocking_operation("updater:check",
                              [shared](const Json&) { return updater::check_for_update(*shared); });
  host.add_blocking_operation(
      "updater:download_and_install", [shared](const Json& args) -> Result<Json> {
        if (!args.is_object() || !args.contains("update"))
          return base::fail("missing the update to install");
        auto target = desktop::running_executable();
        if (!target) return base::fail(target.error());
        return done(updater::download_and_install(*shared, args["update"], *target));
      });
}

Plugins add_plugins(desktop::gtk::Host& host, const std::filesystem::path& data_dir) {
  Plugins plugins;
  // Opener: links leaving the page go to the system's handler.
  host.set_link_opener([&host](const std::string& url) {
    if (auto services = host.state().get<platform::SystemServices>())
      (void)services->opener->open(url);
  });
  plugins.stores = std::make_shared<desktop::plugins::KeyValueStores>(data_dir);
  add_store_operations(host, plugins.stores);
  plugins.window_state = std::make_shared<desktop::plugins::WindowStateFile>(data_dir);
  (void)plugins.window_state->load();
  return plugins;
}

}  // namespace app
