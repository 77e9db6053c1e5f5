// lumvo-remote-pointer: the pointer of a headless GNOME compositor, driven
// through its own remote-desktop D-Bus interface (org.gnome.Mutter.RemoteDesktop
// on the session bus), so that clicks go through the compositor's picking as
// a user's would. The compositor ends a session when its caller leaves the
// bus, hence one process for the whole run.
// Reads commands from standard input, one a line, and answers each with
// "ok" or "error TEXT":
//   move DX DY        relative motion in logical pixels
//   button N 1|0      press (1) or release (0) of evdev button N (272 = left)
// Prints "ready" once the session has started; ends when standard input closes.

#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static GDBusConnection* bus;
static char* session;

static gboolean call(const char* object, const char* interface, const char* method,
                     GVariant* parameters, GVariant** result, GError** error) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", object, interface, method,
                                  parameters, NULL, G_DBUS_CALL_FLAGS_NONE, 10000, NULL, error);
  if (!reply) return FALSE;
  if (result)
    *result = reply;
  else
    g_variant_unref(reply);
  return TRUE;
}

static gboolean session_call(const char* method, GVariant* parameters, GError** error) {
  return call(session, "org.gnome.Mutter.RemoteDesktop.Session", method, parameters, NULL, error);
}

int main(void) {
  GError* error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  GVariant* created = NULL;
  if (!bus || !call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                    "CreateSession", NULL, &created, &error)) {
    fprintf(stderr, "no remote-desktop session: %s\n", error->message);
    return 1;
  }
  g_variant_get(created, "(o)", &session);
  g_variant_unref(created);
  if (!session_call("Start", NULL, &error)) {
    fprintf(stderr, "the session did not start: %s\n", error->message);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);

  char line[256];
  while (fgets(line, sizeof line, stdin)) {
    double dx = 0, dy = 0;
    int button = 0, pressed = 0;
    gboolean ok;
    if (sscanf(line, "move %lf %lf", &dx, &dy) == 2)
      ok = session_call("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy), &error);
    else if (sscanf(line, "button %d %d", &button, &pressed) == 2)
      ok = session_call("NotifyPointerButton", g_variant_new("(ib)", button, pressed != 0), &error);
    else {
      printf("error unknown command\n");
      fflush(stdout);
      continue;
    }
    if (ok) {
      printf("ok\n");
    } else {
      printf("error %s\n", error->message);
      g_clear_error(&error);
    }
    fflush(stdout);
  }
  session_call("Stop", NULL, NULL);
  g_free(session);
  g_object_unref(bus);
  return 0;
}
