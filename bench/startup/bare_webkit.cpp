// The reference for the start-up benchmark: a bare two-window WebKitGTK
// program with one tiny page in each, the second view related to the first.
// Like the program, both windows are mapped off every monitor (an unmapped
// view draws no frames), and the first is brought on screen from its page's
// first animation frame. Given the program's built page, it shows that page in
// both windows instead, each told its window's label as the program's bridge
// tells it (so the second draws the settings panel), with every host call
// failing as it does where the page has no host.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><body><div id=root>bare</div><script>"
    "requestAnimationFrame(() => window.webkit.messageHandlers.shown.postMessage('x'));"
    "</script></body></html>";

#include <gdk/gdk.h>

#include <cstdio>

#include "desktop/gtk/engine_features.h"

static void on_shown(WebKitUserContentManager*, JSCValue*, gpointer window) {
  GtkWidget* w = GTK_WIDGET(window);
  gtk_widget_hide(w);
  gdk_window_set_override_redirect(gtk_widget_get_window(w), FALSE);
  gtk_window_move(GTK_WINDOW(w), 100, 100);
  gtk_widget_show(w);
}

// With LUMVO_BENCH_PAINT=1 the first window's page reports its first paint's
// start time (ms since navigation) once it has painted; printed as "paint <ms>".
static const char* kPaintReporter =
    "(() => {"
    "  const report = () => {"
    "    const paints = performance.getEntriesByType('paint');"
    "    const first = paints.find(e => e.name === 'first-contentful-paint') ||"
    "                  paints.find(e => e.name === 'first-paint');"
    "    if (first) window.webkit.messageHandlers.paint.postMessage(String(first.startTime));"
    "    else setTimeout(report, 10);"
    "  };"
    "  report();"
    "})();";

// The page's view of a host that is not there: its window's label, and calls
// that fail with the text the program's bridge gives when it has no handler.
static gchar* stub_bridge(const char* label) {
  return g_strdup_printf(
      "Object.defineProperty(window, '__lumvo', {value: Object.freeze({label: '%s',"
      " invoke: () => Promise.reject('the host bridge is not available'),"
      " listen: () => 0, unlisten: () => {}, __dispatch: () => {}})});",
      label);
}

static bool paint_reporting() {
  const char* flag = g_getenv("LUMVO_BENCH_PAINT");
  return flag && g_strcmp0(flag, "1") == 0;
}

static void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  g_print("paint %s\n", text);
  fflush(stdout);
  g_free(text);
}

static const char* g_page_dir = nullptr;

// Serves the page folder under bare://localhost/ (absolute asset paths need
// an origin of their own, as the program's scheme gives them).
static void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  gchar* file = g_strconcat(g_page_dir, path, nullptr);
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file, &bytes, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    g_free(file);
    return;
  }
  const char* mime = g_str_has_suffix(file, ".js")    ? "text/javascript"
                     : g_str_has_suffix(file, ".css") ? "text/css"
                     : g_str_has_suffix(file, ".svg") ? "image/svg+xml"
                                                      : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime);
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  desktop::gtk::choose_painting();
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  // With a page folder (the program's built page), both windows show that
  // page, so the comparison is of the host alone.
  const char* page_dir = argc > 1 ? argv[1] : nullptr;
  if (page_dir) {
    g_page_dir = page_dir;
    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  }
  WebKitWebView* first = nullptr;
  const char* titles[] = {"Bare", "Bare Settings"};
  for (int i = 0; i < 2; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), titles[i]);
    gtk_window_set_default_size(GTK_WINDOW(window), i == 0 ? 780 : 467, i == 0 ? 512 : 448);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "shown");
    if (page_dir) {
      WebKitUserScript* script = webkit_user_script_new(
          "requestAnimationFrame(() => window.webkit.messageHandlers.shown.postMessage('x'));",
          WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
      gchar* bridge = stub_bridge(i == 0 ? "main" : "settings");
      WebKitUserScript* stub =
          webkit_user_script_new(bridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, stub);
      webkit_user_script_unref(stub);
      g_free(bridge);
    }
    if (i == 0)
      g_signal_connect(content, "script-message-received::shown", G_CALLBACK(on_shown), window);
    if (i == 0 && paint_reporting()) {
      webkit_user_content_manager_register_script_message_handler(content, "paint");
      g_signal_connect(content, "script-message-received::paint", G_CALLBACK(on_paint), nullptr);
      WebKitUserScript* reporter =
          webkit_user_script_new(kPaintReporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, reporter);
      webkit_user_script_unref(reporter);
    }
    WebKitWebView* view =
        first ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                             "user-content-manager", content, nullptr))
              : WEBKIT_WEB_VIEW(
                    g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    if (!first) first = view;
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
    gdk_window_set_override_redirect(gtk_widget_get_window(window), TRUE);
    gtk_window_move(GTK_WINDOW(window), -32000, -32000);
    gtk_widget_show(window);
    if (page_dir) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view, &clear);
      webkit_web_view_load_uri(view, "bare://localhost/index.html");
    } else {
      webkit_web_view_load_html(view, kPage, "http://localhost/");
    }
  }
  gtk_main();
  return 0;
}
