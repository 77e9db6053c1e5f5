// The framework operations a page can call on its own window, the
// application and the process (each behind the permission check).
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>

#include "desktop/args.h"
#include "desktop/executable.h"
#include "desktop/gtk/gtk_host.h"
#include "desktop/gtk/web_window.h"

namespace desktop::gtk {

namespace {

// Each geometry value becomes a small JSON object: a position as {"x", "y"}, a size as {"width",
// "height"}, and a monitor nests both beside its name and scale factor.
Json position_json(PhysicalPosition p) {
  return {{"x", p.x}, {"y", p.y}};
}
Json size_json(PhysicalSize s) {
  return {{"width", s.width}, {"height", s.height}};
}
Json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", position_json(m.position)},
          {"size", size_json(m.size)},
          {"scaleFactor", m.scale_factor}};
}

// Window sizes and places: a number too large for a double is no size.
base::Result<double> number_arg(const Json& args, const char* key) {
  // Only a value that was read is checked; a read error passes through unchanged. NaN and the
  // infinities fail here with the key's name, so they never reach the window's size or position
  // code.
  auto v = operation_arg<double>(args, key);
  if (v && !std::isfinite(*v)) return base::fail(std::string("invalid number `") + key + "`");
  return v;
}

base::Result<std::string> string_arg(const Json& args, const char* key) {
  return operation_arg<std::string>(args, key);
}

// Maps a geometry result to its JSON form and keeps the error text when there is no value; the
// position and size queries below share it.
template <class T>
base::Result<Json> to_json(base::Result<T> r, Json (*convert)(T)) {
  if (!r) return base::fail(r.error());
  return convert(*r);
}

// Operations that only act answer null on success and the status's error otherwise.
base::Result<Json> done(base::Status s) {
  if (!s) return base::fail(s.error());
  return Json(nullptr);
}

// Unchecked downcast: every operation that uses it treats the caller as a WebWindow.
WebWindow& web(Window& w) {
  return static_cast<WebWindow&>(w);
}

}  // namespace

// Fills the host's two lookup tables. Entries in operations_ answer at once; entries in
// deferred_operations_ answer later through their reply. Each assignment is by name, so an entry
// replaces any earlier one of that name.
void Host::install_builtin_operations() {
  auto& ops = operations_;
  // Listening needs nothing from the host here, so both listen and unlisten answer null; unlisten
  // shares this very function object.
  ops["event:listen"] = [](App&, Window&, const Json&) -> base::Result<Json> {
    return Json(nullptr);
  };
  ops["event:unlisten"] = ops["event:listen"];
  // A missing payload is sent as null; a bad event name fails before anything is emitted.
  ops["event:emit"] = [](App& app, Window&, const Json& args) -> base::Result<Json> {
    auto event = string_arg(args, "event");
    if (!event) return base::fail(event.error());
    return done(app.emit(*event, args.value("payload", Json(nullptr))));
  };
  // Both arguments are read before either is checked, so when both are bad the event's error is
  // the one reported.
  ops["event:emit_to"] = [this](App&, Window&, const Json& args) -> base::Result<Json> {
    auto event = string_arg(args, "event");
    auto target = string_arg(args, "target");
    if (!event) return base::fail(event.error());
    if (!target) return base::fail(target.error());
    return done(emit_to(*target, *event, args.value("payload", Json(nullptr))));
  };

  // A move or resize answers once the X server has the window there, or with
  // the error that says where it is instead.
  auto& later = deferred_operations_;
  // Arguments are logical pixels. The reply is called once: at once with an argument or request
  // error, or later when the settle check in set_logical_size_then ends.
  later["window:set_size"] = [](App&, Window& w, const Json& args, auto reply) {
    auto width = number_arg(args, "width");
    auto height = number_arg(args, "height");
    if (!width) return reply(base::fail(width.error()));
    if (!height) return reply(base::fail(height.error()));
    web(w).set_logical_size_then({*width, *height},
                                 [reply](base::Status s) { reply(done(std::move(s))); });
  };
  later["window:set_position"] = [](App&, Window& w, const Json& args, auto reply) {
    auto x = number_arg(args, "x");
    auto y = number_arg(args, "y");
    if (!x) return reply(base::fail(x.error()));
    if (!y) return reply(base::fail(y.error()));
    web(w).set_logical_position_then({*x, *y},
                                     [reply](base::Status s) { reply(done(std::move(s))); });
  };
  // The outer queries go through the Window interface; the inner ones exist only on WebWindow,
  // hence the cast.
  ops["window:outer_position"] = [](App&, Window& w, const Json&) {
    return to_json(w.outer_position(), position_json);
  };
  ops["window:inner_position"] = [](App&, Window& w, const Json&) {
    return to_json(web(w).inner_position(), position_json);
  };
  ops["window:outer_size"] = [](App&, Window& w, const Json&) {
    return to_json(w.outer_size(), size_json);
  };
  ops["window:inner_size"] = [](App&, Window& w, const Json&) {
    return to_json(web(w).inner_size(), size_json);
  };
  ops["window:scale_factor"] = [](App&, Window& w, const Json&) -> base::Result<Json> {
    auto s = w.scale_factor();
    if (!s) return base::fail(s.error());
    return Json(*s);
  };
  // Null when the window overlaps no monitor at all.
  ops["window:current_monitor"] = [](App&, Window& w, const Json&) -> base::Result<Json> {
    auto m = w.current_monitor();
    if (!m) return base::fail(m.error());
    return *m ? monitor_json(**m) : Json(nullptr);
  };
  // The first monitor of the display's list stands as primary; null when the list is empty.
  ops["window:primary_monitor"] = [](App&, Window&, const Json&) -> base::Result<Json> {
    auto all = monitors_of_display();
    return all.empty() ? Json(nullptr) : monitor_json(all.front());
  };
  ops["window:available_monitors"] = [](App&, Window&, const Json&) -> base::Result<Json> {
    Json out = Json::array();
    for (auto& m : monitors_of_display()) out.push_back(monitor_json(m));
    return out;
  };
  ops["window:start_dragging"] = [](App&, Window& w, const Json&) {
    return done(web(w).start_dragging());
  };
  ops["window:toggle_maximize"] = [](App&, Window& w, const Json&) {
    return done(web(w).toggle_maximize());
  };
  ops["window:is_visible"] = [](App&, Window& w, const Json&) -> base::Result<Json> {
    return Json(web(w).is_visible());
  };
  ops["window:is_focused"] = [](App&, Window& w, const Json&) -> base::Result<Json> {
    return Json(web(w).is_focused());
  };
  ops["window:is_maximized"] = [](App&, Window& w, const Json&) -> base::Result<Json> {
    return Json(web(w).is_maximized());
  };
  ops["window:is_fullscreen"] = [](App&, Window& w, const Json&) -> base::Result<Json> {
    return Json(web(w).is_fullscreen());
  };
  ops["window:title"] = [](App&, Window& w, const Json&) -> base::Result<Json> {
    return Json(web(w).title());
  };

  // The app's name, version and identifier come straight from the host's configuration.
  ops["app:version"] = [this](App&, Window&, const Json&) -> base::Result<Json> {
    return Json(config_.version);
  };
  ops["app:name"] = [this](App&, Window&, const Json&) -> base::Result<Json> {
    return Json(config_.product_name);
  };
  ops["app:identifier"] = [this](App&, Window&, const Json&) -> base::Result<Json> {
    return Json(config_.identifier);
  };
  // A fixed string, not read from the configuration.
  ops["app:framework_version"] = [](App&, Window&, const Json&) -> base::Result<Json> {
    return Json("1.0.0");
  };

  // Any args that are not an object with an integer "code" exit with 0: {"code": 3} exits with 3,
  // {"code": 3.5} or {} with 0.
  ops["process:exit"] = [](App& app, Window&, const Json& args) -> base::Result<Json> {
    int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                   ? args["code"].get<int>()
                   : 0;
    return done(app.request_exit(code));
  };
  // The new process gets only the executable's path as its argument list, and this process does
  // not wait for it. Exit is requested only once the spawn succeeds, so a failed spawn leaves this
  // process running and answers with GLib's message.
  ops["process:restart"] = [](App& app, Window&, const Json&) -> base::Result<Json> {
    // Start a fresh copy of ourselves (after an update, the new executable
    // at our path), then end this one.
    auto executable = running_executable();
    if (!executable) return base::fail("cannot find the program to restart");
    std::string path = executable->string();
    gchar* argv[] = {path.data(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
      std::string text = error->message;
      g_error_free(error);
      return base::fail(text);
    }
    return done(app.request_exit(0));
  };

  // The configured URL check, when present, runs first and its error is returned unchanged. With
  // no opener set the call fails; otherwise the opener is called and null is answered without
  // waiting for it.
  ops["opener:open_url"] = [this](App&, Window&, const Json& args) -> base::Result<Json> {
    auto url = string_arg(args, "url");
    if (!url) return base::fail(url.error());
    if (config_.check_opener_url)
      if (auto ok = config_.check_opener_url(*url); !ok) return base::fail(ok.error());
    if (!link_opener_) return base::fail("no URL opener");
    link_opener_(*url);
    return Json(nullptr);
  };
}

}  // namespace desktop::gtk
