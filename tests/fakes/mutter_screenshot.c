// lumvo-mutter-screenshot: one frame of a headless GNOME compositor's desktop
// as screenshot.png in the working folder, through the compositor's own
// screen-cast interface (org.gnome.Mutter.ScreenCast on the session bus) and
// PipeWire: what a desktop's screenshot portal backend reads on GNOME. Mutter
// alone has no screenshot call (that is gnome-shell's).
//   lumvo-mutter-screenshot WIDTH HEIGHT   the desktop's area from (0, 0)
// The frame is taken by `gst-launch-1.0` with PipeWire's source.

#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

// Session-bus connection shared by main and call.
static GDBusConnection* bus;
// Main loop that on_stream_added and on_timeout both quit.
static GMainLoop* loop;
// Exit code of main; it stays 1 unless the capture pipeline exits cleanly.
static int status = 1;

// Synchronous call to the compositor's screen-cast service with a 10-second timeout. It returns
// the reply tuple, or NULL with error set.
static GVariant* call(const char* object, const char* interface, const char* method,
                      GVariant* parameters, GError** error) {
  return g_dbus_connection_call_sync(bus, "org.gnome.Mutter.ScreenCast", object, interface, method,
                                     parameters, NULL, G_DBUS_CALL_FLAGS_NONE, 10000, NULL, error);
}

// Runs when the stream's PipeWire node exists. The signal's single unsigned argument is the node
// id, passed to pipewiresrc as "path=ID".
static void on_stream_added(GDBusConnection* connection, const gchar* sender, const gchar* path,
                            const gchar* interface, const gchar* signal, GVariant* parameters,
                            gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)signal, (void)data;
  guint32 node = 0;
  g_variant_get(parameters, "(u)", &node);
  char* target = g_strdup_printf("path=%u", node);
  // Takes one buffer from the node, converts it to RGBA, encodes it as PNG and writes
  // screenshot.png in the working folder.
  const char* argv[] = {"gst-launch-1.0",
                        "-q",
                        "pipewiresrc",
                        target,
                        "num-buffers=1",
                        "!",
                        "videoconvert",
                        "!",
                        "video/x-raw,format=RGBA",
                        "!",
                        "pngenc",
                        "!",
                        "filesink",
                        "location=screenshot.png",
                        NULL};
  GError* error = NULL;
  gint code = 0;
  // g_spawn_sync waits for gst-launch-1.0 to exit. A spawn failure and a non-zero exit both leave
  // status at 1; only a clean exit sets it to 0.
  if (!g_spawn_sync(NULL, (gchar**)argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, &code,
                    &error)) {
    fprintf(stderr, "gst-launch-1.0: %s\n", error->message);
    g_error_free(error);
  } else if (g_spawn_check_wait_status(code, &error)) {
    status = 0;
  } else {
    fprintf(stderr, "gst-launch-1.0: %s\n", error->message);
    g_error_free(error);
  }
  g_free(target);
  // The loop is quit in every case, so main goes on to stop the session.
  g_main_loop_quit(loop);
}

// Fires when no PipeWireStreamAdded signal has come within the 20 seconds set in main; status
// stays 1.
static gboolean on_timeout(gpointer data) {
  (void)data;
  fprintf(stderr, "the compositor announced no stream\n");
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: lumvo-mutter-screenshot WIDTH HEIGHT\n");
    return 2;
  }
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  GVariant* reply = NULL;
  if (bus) {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    // CreateSession takes an empty options dictionary and replies with the new session's object
    // path.
    reply = call("/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast", "CreateSession",
                 g_variant_new("(a{sv})", &none), &error);
  }
  if (!reply) {
    fprintf(stderr, "no screen-cast session: %s\n", error->message);
    return 1;
  }
  gchar* session = NULL;
  g_variant_get(reply, "(o)", &session);
  g_variant_unref(reply);

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  // Cursor mode 0 leaves the pointer out of the frame.
  g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(0));  // hidden
  // RecordArea takes x, y, width and height, with the area always starting at (0, 0); atoi gives 0
  // for an argument that is not a number.
  reply =
      call(session, "org.gnome.Mutter.ScreenCast.Session", "RecordArea",
           g_variant_new("(iiiia{sv})", 0, 0, atoi(argv[1]), atoi(argv[2]), &properties), &error);
  if (!reply) {
    fprintf(stderr, "no stream: %s\n", error->message);
    return 1;
  }
  gchar* stream = NULL;
  g_variant_get(reply, "(o)", &stream);
  g_variant_unref(reply);

  loop = g_main_loop_new(NULL, FALSE);
  // Subscribed before Start so that the signal is not missed when the running session emits it. It
  // is matched on the stream's object path.
  g_dbus_connection_signal_subscribe(
      bus, "org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.ScreenCast.Stream",
      "PipeWireStreamAdded", stream, NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_stream_added, NULL, NULL);
  reply = call(session, "org.gnome.Mutter.ScreenCast.Session", "Start", NULL, &error);
  if (!reply) {
    fprintf(stderr, "the session did not start: %s\n", error->message);
    return 1;
  }
  g_variant_unref(reply);
  // Caps the wait for the stream at 20 seconds.
  g_timeout_add_seconds(20, on_timeout, NULL);
  g_main_loop_run(loop);

  // Stop is sent whether the capture worked, failed or timed out, and its error is ignored.
  reply = call(session, "org.gnome.Mutter.ScreenCast.Session", "Stop", NULL, NULL);
  if (reply) g_variant_unref(reply);
  g_free(stream);
  g_free(session);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return status;
}
