// lumvo-fake-portal: a desktop portal backend for the real xdg-desktop-portal
// frontend, on the session bus. It implements the backend interfaces the
// frontend forwards our calls to, records what it was asked, and lets a test
// fire the desktop's side of things (a shortcut pressed) over a control
// interface of its own.
//   --name NAME            bus name to own (default org.freedesktop.impl.portal.desktop.lumvotest)
//   --screenshot-png FILE  answer every screenshot with a copy of FILE
//   --screenshot-command C answer with the PNG that the command C (split at
//                          blanks, no shell) writes into its working folder,
//                          e.g. a compositor's own screenshot tool
//   --refuse-screenshot N  answer screenshots with response code N (1 = cancelled)
//   --deny-access          answer access dialogs with "cancelled"
//   --unbound ID           leave the shortcut ID out of what BindShortcuts binds
//   --log FILE             append one line per call received
// Prints "ready" on standard output once the name is owned, and ends when
// standard input closes or on SIGTERM.
//
// Control interface org.lumvo.test.FakePortal at /org/lumvo/test:
//   Activate(s id) / Deactivate(s id): the shortcut `id` pressed / released,
//   sent to every GlobalShortcuts session as the desktop would.

#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Signatures of the three backend interfaces served at /org/freedesktop/portal/desktop; each
// handler's g_variant_get format must match these, such as "(&o&o@a(sa{sv})&s@a{sv})" for
// BindShortcuts.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.impl.portal.Screenshot">
    <method name="Screenshot">
      <arg type="o" name="handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="PickColor">
      <arg type="o" name="handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.impl.portal.Access">
    <method name="AccessDialog">
      <arg type="o" name="handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="s" name="subtitle" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// One object with this interface is registered per session path in CreateSession, so the frontend
// can Close each session on its own.
constexpr const char* kSessionIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// The test-only control interface; tests call it to press or release a shortcut.
constexpr const char* kControlIntrospection = R"xml(
<node>
  <interface name="org.lumvo.test.FakePortal">
    <method name="Activate"><arg type="s" name="id" direction="in"/></method>
    <method name="Deactivate"><arg type="s" name="id" direction="in"/></method>
  </interface>
</node>)xml";

// refuse_screenshot 0 means screenshots are taken, and any other value is sent back as the
// response code. A set screenshot_png is used before screenshot_command.
struct Options {
  std::string name = "org.freedesktop.impl.portal.desktop.lumvotest";
  std::string screenshot_png;
  std::vector<std::string> screenshot_command;
  guint32 refuse_screenshot = 0;
  bool deny_access = false;
  std::set<std::string> unbound;
  std::string log;
};

// State shared by every callback through the user data pointer; all of them run on the one main
// loop thread, so nothing is locked. sessions and session_objects are parallel: index i holds a
// session path and its registration id. counter numbers the screenshot files.
struct Fake {
  Options options;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  GDBusNodeInfo* session_node = nullptr;
  GDBusNodeInfo* control_node = nullptr;
  GMainLoop* loop = nullptr;
  std::string scratch;  // where screenshots are written
  std::vector<std::string> sessions;
  std::vector<guint> session_objects;
  guint64 counter = 0;
};

// Opens and closes the file for each line, so another process can read every line as soon as it is
// written. With no log set nothing happens, and a file that fails to open drops the line.
void log_line(Fake& fake, const std::string& line) {
  if (fake.options.log.empty()) return;
  if (FILE* f = std::fopen(fake.options.log.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// FALSE leaves type annotations out of the printed GVariant.
std::string printed(GVariant* value) {
  gchar* text = g_variant_print(value, FALSE);
  std::string out = text;
  g_free(text);
  return out;
}

// Every backend request method answers "(u a{sv})"; this ends the caller's builder, so the builder
// must not be used again afterwards.
void reply(GDBusMethodInvocation* invocation, guint32 response, GVariantBuilder* results) {
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(u@a{sv})", response, g_variant_builder_end(results)));
}

// A fresh PNG for this request: the given file copied, or the command's output.
std::string take_screenshot(Fake& fake, std::string& error) {
  // The counter makes every request write a new file; the second request writes screenshot-2.png
  // in the scratch folder.
  const std::string out = fake.scratch + "/screenshot-" + std::to_string(++fake.counter) + ".png";
  if (!fake.options.screenshot_png.empty()) {
    GFile* from = g_file_new_for_path(fake.options.screenshot_png.c_str());
    GFile* to = g_file_new_for_path(out.c_str());
    GError* e = nullptr;
    gboolean ok = g_file_copy(from, to, G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &e);
    g_object_unref(from);
    g_object_unref(to);
    if (!ok) {
      error = e->message;
      g_error_free(e);
      return {};
    }
    return out;
  }
  if (fake.options.screenshot_command.empty()) {
    error = "no screenshot source configured";
    return {};
  }
  // The command runs in a fresh temporary folder, its working folder, so any PNG found there was
  // written by it.
  gchar* dir = g_dir_make_tmp("fake-portal-shot-XXXXXX", nullptr);
  std::vector<gchar*> argv;
  for (auto& a : fake.options.screenshot_command) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  GError* e = nullptr;
  // G_SPAWN_SEARCH_PATH lets the first word be a bare program name. The exit status is only quoted
  // in the error, so a command that fails but still writes a PNG counts as a success.
  gboolean ran = g_spawn_sync(dir, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                              nullptr, nullptr, &status, &e);
  std::string found;
  if (!ran) {
    error = e->message;
    g_error_free(e);
  } else if (GDir* listing = g_dir_open(dir, 0, nullptr)) {
    // The first PNG that renames into place becomes the answer. Every other entry is deleted,
    // including further PNGs and one whose rename failed, so that g_rmdir can remove the folder.
    while (const gchar* entry = g_dir_read_name(listing)) {
      std::string path = std::string(dir) + "/" + entry;
      if (found.empty() && g_str_has_suffix(entry, ".png") &&
          g_rename(path.c_str(), out.c_str()) == 0)
        found = out;
      else
        g_unlink(path.c_str());
    }
    g_dir_close(listing);
    if (found.empty())
      error = "the screenshot command wrote no PNG (status " + std::to_string(status) + ")";
  }
  g_rmdir(dir);
  g_free(dir);
  return found;
}

// Logs the call with its options, then answers with the configured refusal code, or with 2 when no
// PNG could be made, or with 0 and the file's URI under "uri".
void handle_screenshot(Fake& fake, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *handle, *app_id, *parent;
  GVariant* options = nullptr;
  // The &o and &s strings borrow from `parameters`, while @a{sv} returns a new reference that is
  // released right after logging.
  g_variant_get(parameters, "(&o&s&s@a{sv})", &handle, &app_id, &parent, &options);
  log_line(fake, std::string("Screenshot app_id=") + app_id + " options=" + printed(options));
  g_variant_unref(options);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (fake.options.refuse_screenshot) {
    reply(invocation, fake.options.refuse_screenshot, &results);
    return;
  }
  std::string error;
  std::string path = take_screenshot(fake, error);
  if (path.empty()) {
    log_line(fake, "Screenshot failed: " + error);
    reply(invocation, 2, &results);
    return;
  }
  log_line(fake, "Screenshot file " + path);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
  g_free(uri);
  reply(invocation, 0, &results);
}

// Close removes the session at the same index from both parallel vectors, which keeps them
// aligned, and unregisters its object so no further calls reach that path. An unknown path, or any
// other method, only gets an empty reply.
void session_method(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                    const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                    gpointer data) {
  auto& fake = *static_cast<Fake*>(data);
  if (g_strcmp0(method, "Close") == 0) {
    log_line(fake, std::string("Session.Close ") + path);
    for (size_t i = 0; i < fake.sessions.size(); ++i)
      if (fake.sessions[i] == path) {
        g_dbus_connection_unregister_object(fake.bus, fake.session_objects[i]);
        fake.sessions.erase(fake.sessions.begin() + static_cast<long>(i));
        fake.session_objects.erase(fake.session_objects.begin() + static_cast<long>(i));
        break;
      }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Reports version 1 for any property of a session.
GVariant* session_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GError**, gpointer) {
  return g_variant_new_uint32(1);
}

void handle_create_session(Fake& fake, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *handle, *session, *app_id;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session, &app_id, &options);
  log_line(fake, std::string("CreateSession app_id=") + app_id + " options=" + printed(options));
  g_variant_unref(options);
  // Static because GDBus keeps the vtable pointer for as long as the object stays registered.
  static const GDBusInterfaceVTable vtable = {session_method, session_property, nullptr, {}};
  guint id = g_dbus_connection_register_object(fake.bus, session, fake.session_node->interfaces[0],
                                               &vtable, &fake, nullptr, nullptr);
  // Once added here, the session receives the signals sent by Activate and Deactivate on the
  // control interface.
  fake.sessions.push_back(session);
  fake.session_objects.push_back(id);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  reply(invocation, 0, &results);
}

// Answers with every requested shortcut whose id is not given through --unbound, keeping only
// `description` and `preferred_trigger`, the latter renamed to `trigger_description`. Requests for
// "a" and "b" with --unbound b bind "a" alone; the log shows the full request, before filtering.
void handle_bind(Fake& fake, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const gchar *handle, *session, *parent;
  GVariant *shortcuts = nullptr, *options = nullptr;
  g_variant_get(parameters, "(&o&o@a(sa{sv})&s@a{sv})", &handle, &session, &shortcuts, &parent,
                &options);
  log_line(fake, "BindShortcuts " + printed(shortcuts));
  GVariantBuilder bound;
  g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id;
  GVariant* properties;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    if (!fake.options.unbound.count(id)) {
      GVariantBuilder described;
      g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
      const gchar* description = nullptr;
      if (g_variant_lookup(properties, "description", "&s", &description))
        g_variant_builder_add(&described, "{sv}", "description", g_variant_new_string(description));
      const gchar* trigger = nullptr;
      if (g_variant_lookup(properties, "preferred_trigger", "&s", &trigger))
        g_variant_builder_add(&described, "{sv}", "trigger_description",
                              g_variant_new_string(trigger));
      g_variant_builder_add(&bound, "(s@a{sv})", id, g_variant_builder_end(&described));
    }
    // g_variant_iter_next with @a{sv} hands out a new reference for each item, skipped items
    // included, so each one is released here.
    g_variant_unref(properties);
  }
  g_variant_unref(shortcuts);
  g_variant_unref(options);
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
  reply(invocation, 0, &results);
}

// Tells the interfaces apart by the suffix of their name. PickColor gets 2, and AccessDialog gets
// 1 or 0 according to --deny-access. Of the GlobalShortcuts methods, CreateSession and
// BindShortcuts have handlers, and anything else (ListShortcuts) gets an empty "shortcuts" list,
// even after a bind.
void portal_method(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                   const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                   gpointer data) {
  auto& fake = *static_cast<Fake*>(data);
  GVariantBuilder results;
  // Initialised up front because every early reply here passes it; the handlers that take over
  // build their own results.
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (g_str_has_suffix(interface, ".Screenshot")) {
    if (g_strcmp0(method, "Screenshot") == 0)
      return handle_screenshot(fake, parameters, invocation);
    return reply(invocation, 2, &results);
  }
  if (g_str_has_suffix(interface, ".Access")) {
    log_line(fake, "AccessDialog");
    return reply(invocation, fake.options.deny_access ? 1 : 0, &results);
  }
  if (g_strcmp0(method, "CreateSession") == 0)
    return handle_create_session(fake, parameters, invocation);
  if (g_strcmp0(method, "BindShortcuts") == 0) return handle_bind(fake, parameters, invocation);
  g_variant_builder_add(&results, "{sv}", "shortcuts",
                        g_variant_new_array(G_VARIANT_TYPE("(sa{sv})"), nullptr, 0));
  reply(invocation, 0, &results);
}

GVariant* portal_property(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                          const gchar*, GError**, gpointer) {
  // Screenshot reports version 2; every other interface reports 1.
  return g_variant_new_uint32(g_str_has_suffix(interface, ".Screenshot") ? 2 : 1);
}

// Sends the signal once for each open session, from the desktop path with no destination, so it
// reaches every listener on the bus. Any method other than Activate counts as a release. With no
// sessions nothing is sent, and the log line says sessions=0.
void control_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& fake = *static_cast<Fake*>(data);
  const gchar* id;
  g_variant_get(parameters, "(&s)", &id);
  const bool press = g_strcmp0(method, "Activate") == 0;
  for (const auto& session : fake.sessions) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_emit_signal(fake.bus, nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.impl.portal.GlobalShortcuts",
                                  press ? "Activated" : "Deactivated",
                                  g_variant_new("(ost@a{sv})", session.c_str(), id,
                                                static_cast<guint64>(g_get_monotonic_time() / 1000),
                                                g_variant_builder_end(&options)),
                                  nullptr);
  }
  // The timestamp above is the monotonic clock in milliseconds, as the signal's 't' argument.
  log_line(fake,
           std::string(method) + " " + id + " sessions=" + std::to_string(fake.sessions.size()));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void name_acquired(GDBusConnection*, const gchar*, gpointer) {
  // Flushed because standard output is usually a pipe the test reads, and "ready" must reach it at
  // once.
  std::printf("ready\n");
  std::fflush(stdout);
}

void name_lost(GDBusConnection*, const gchar* name, gpointer data) {
  std::fprintf(stderr, "fake portal: could not own %s\n", name);
  // Quitting the loop lets main clean up and end instead of serving without its name.
  g_main_loop_quit(static_cast<Fake*>(data)->loop);
}

// Shared by both signal sources and stdin_closed; G_SOURCE_REMOVE because the loop is stopped only
// once.
gboolean stop(gpointer data) {
  g_main_loop_quit(static_cast<Fake*>(data)->loop);
  return G_SOURCE_REMOVE;
}

// The parent closing the pipe on standard input ends the fake, so it never outlives a test that
// forgot to kill it.
gboolean stdin_closed(gint, GIOCondition, gpointer data) {
  return stop(data);
}

}  // namespace

// Parses the options, connects to the session bus, makes the scratch folder and registers every
// object before asking for the name, so the frontend finds the interfaces as soon as the name
// appears. It then serves until stopped and cleans up.
int main(int argc, char** argv) {
  Fake fake;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "missing value for %s\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--name")
      fake.options.name = value();
    else if (arg == "--screenshot-png")
      fake.options.screenshot_png = value();
    else if (arg == "--screenshot-command") {
      // Splits at single blanks and drops the empty pieces left by repeated blanks; no quoting is
      // understood.
      gchar** parts = g_strsplit(value().c_str(), " ", -1);
      for (gchar** p = parts; *p; ++p)
        if (**p) fake.options.screenshot_command.push_back(*p);
      g_strfreev(parts);
    } else if (arg == "--refuse-screenshot")
      fake.options.refuse_screenshot = static_cast<guint32>(std::stoul(value()));
    else if (arg == "--deny-access")
      fake.options.deny_access = true;
    else if (arg == "--unbound")
      fake.options.unbound.insert(value());
    else if (arg == "--log")
      fake.options.log = value();
    else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  GError* error = nullptr;
  fake.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!fake.bus) {
    std::fprintf(stderr, "fake portal: no session bus: %s\n", error->message);
    return 1;
  }
  gchar* scratch = g_dir_make_tmp("fake-portal-XXXXXX", nullptr);
  fake.scratch = scratch;
  g_free(scratch);
  fake.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  fake.session_node = g_dbus_node_info_new_for_xml(kSessionIntrospection, nullptr);
  fake.control_node = g_dbus_node_info_new_for_xml(kControlIntrospection, nullptr);
  static const GDBusInterfaceVTable portal_vtable = {portal_method, portal_property, nullptr, {}};
  static const GDBusInterfaceVTable control_vtable = {control_method, nullptr, nullptr, {}};
  // Every interface of kIntrospection is registered on the same path with the same vtable;
  // portal_method tells them apart by interface name.
  for (GDBusInterfaceInfo** iface = fake.node->interfaces; *iface; ++iface)
    g_dbus_connection_register_object(fake.bus, "/org/freedesktop/portal/desktop", *iface,
                                      &portal_vtable, &fake, nullptr, nullptr);
  g_dbus_connection_register_object(fake.bus, "/org/lumvo/test", fake.control_node->interfaces[0],
                                    &control_vtable, &fake, nullptr, nullptr);

  fake.loop = g_main_loop_new(nullptr, FALSE);
  guint owner =
      g_bus_own_name_on_connection(fake.bus, fake.options.name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                   name_acquired, name_lost, &fake, nullptr);
  g_unix_signal_add(SIGTERM, stop, &fake);
  g_unix_signal_add(SIGINT, stop, &fake);
  // Watches file descriptor 0, standard input, for hang-up or error only.
  g_unix_fd_add(0, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR), stdin_closed, &fake);
  g_main_loop_run(fake.loop);

  // Cleanup happens after the loop has returned, when no callback can still use the Fake's
  // resources.
  g_bus_unown_name(owner);
  // Screenshots not taken away by the client go with the scratch folder.
  if (GDir* listing = g_dir_open(fake.scratch.c_str(), 0, nullptr)) {
    // Only entries directly inside the folder are removed, which is where take_screenshot writes.
    while (const gchar* entry = g_dir_read_name(listing))
      g_unlink((fake.scratch + "/" + entry).c_str());
    g_dir_close(listing);
  }
  g_rmdir(fake.scratch.c_str());
  g_dbus_node_info_unref(fake.node);
  g_dbus_node_info_unref(fake.session_node);
  g_dbus_node_info_unref(fake.control_node);
  g_object_unref(fake.bus);
  g_main_loop_unref(fake.loop);
  return 0;
}
