// The reference side of the page benchmarks: one transparent, undecorated
// WebKitGTK window in a web process of its own, showing a page of a folder
// served under bare://localhost/, and driven by the benchmark over standard
// input, one command a line:
//
//   eval <script>             runs the script (a function body), prints
//                             "result <JSON of its return value>"
//   size <width> <height>     resizes the window (as the overlay fits its content)
//   stream <n> <ms> <prefix>  hands the page n pieces, " <prefix><i>", each in a
//                             script of its own calling window.piece(text), one
//                             every <ms> ms (0: as fast as the page takes them);
//                             prints "streamed <epoch ms of the first> <of the last>"
//   blink <on|off>            switches the toolkit's caret blinking, which the
//                             web view follows, as the program does once the
//                             desktop's blink timeout has passed; prints "blink"
//
// Usage: lumvo_bench_bare_page <folder> <page> <width> <height> [<extensions folder>]
// With the program's automation extension folder, the page has the same
// collector hook as the program's pages under --automation.
// Prints "ready" once the page has loaded and drawn its first frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/gtk/engine_features.h"

namespace {

struct Bare {
  std::string folder;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The stream under way.
  int pieces = 0, sent = 0, interval_ms = 0;
  std::string prefix;
  double first_ms = 0;
  bool in_flight = false;
};

double epoch_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void reply(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Serves the folder; every path is looked up in it, nothing outside.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.find("..") != std::string::npos) path = "/missing";
  std::string file = bare->folder + path;
  gchar* bytes = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &bytes, &length, nullptr)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* mime = g_str_has_suffix(file.c_str(), ".js")    ? "text/javascript"
                     : g_str_has_suffix(file.c_str(), ".css") ? "text/css"
                     : g_str_has_suffix(file.c_str(), ".svg") ? "image/svg+xml"
                                                              : "text/html";
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, length, g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), mime);
  g_object_unref(stream);
}

void evaluate(Bare* bare, const std::string& script, GAsyncReadyCallback done, gpointer data) {
  webkit_web_view_evaluate_javascript(bare->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      done, data);
}

void print_result(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    reply(std::string("error ") + (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return;
  }
  gchar* json = jsc_value_to_json(value, 0);
  reply(std::string("result ") + (json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void send_piece(Bare* bare);

void piece_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (JSCValue* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
    g_object_unref(value);
  bare->in_flight = false;
  if (bare->sent == bare->pieces) {
    reply("streamed " + std::to_string(static_cast<int64_t>(bare->first_ms)) + " " +
          std::to_string(static_cast<int64_t>(epoch_ms())));
    return;
  }
  if (bare->interval_ms == 0) send_piece(bare);
}

gboolean paced_piece(gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (bare->sent == bare->pieces) return G_SOURCE_REMOVE;
  send_piece(bare);
  return bare->sent == bare->pieces ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// One piece, one script, as the program hands its events over.
void send_piece(Bare* bare) {
  if (bare->sent == 0) bare->first_ms = epoch_ms();
  std::string text = " " + bare->prefix + std::to_string(bare->sent % 100);
  ++bare->sent;
  bare->in_flight = true;
  evaluate(bare, "window.piece(\"" + text + "\");", piece_done, bare);
}

void command(Bare* bare, const std::string& line) {
  if (line.rfind("eval ", 0) == 0) {
    evaluate(bare, "(function(){" + line.substr(5) + "})()", print_result, nullptr);
  } else if (line.rfind("size ", 0) == 0) {
    int width = 0, height = 0;
    if (std::sscanf(line.c_str(), "size %d %d", &width, &height) != 2 || width <= 0 ||
        height <= 0) {
      reply("error bad size command");
      return;
    }
    gtk_window_resize(GTK_WINDOW(bare->window), width, height);
    reply("sized");
  } else if (line.rfind("stream ", 0) == 0) {
    char prefix[64] = "w";
    if (std::sscanf(line.c_str(), "stream %d %d %63s", &bare->pieces, &bare->interval_ms, prefix) <
            2 ||
        bare->pieces <= 0 || bare->interval_ms < 0) {
      reply("error bad stream command");
      return;
    }
    bare->prefix = prefix;
    bare->sent = 0;
    if (bare->interval_ms == 0) {
      send_piece(bare);
    } else {
      send_piece(bare);
      g_timeout_add(static_cast<guint>(bare->interval_ms), paced_piece, bare);
    }
  } else if (line == "blink on" || line == "blink off") {
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", line == "blink on" ? TRUE : FALSE,
                 nullptr);
    reply("blink");
  } else {
    reply("error unknown command");
  }
}

gboolean read_command(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  gchar* text = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (text) {
    std::string line(text, length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) command(bare, line);
  }
  return G_SOURCE_CONTINUE;
}

void on_ready(WebKitUserContentManager*, JSCValue*, gpointer) {
  reply("ready");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s <folder> <page> <width> <height> [<extensions folder>]\n",
                 argv[0]);
    return 2;
  }
  gdk_set_allowed_backends("x11");
  desktop::gtk::choose_painting();
  gtk_init(&argc, &argv);
  Bare bare;
  bare.folder = argv[1];
  std::string page = argv[2];
  int width = std::atoi(argv[3]), height = std::atoi(argv[4]);

  // A context of its own: its own web process, whatever else runs.
  WebKitWebContext* context = desktop::gtk::new_web_context();
  if (argc == 6) webkit_web_context_set_web_extensions_directory(context, argv[5]);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, &bare, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bare.window = window;
  gtk_window_set_title(GTK_WINDOW(window), "Bare page");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
    gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), nullptr);
  WebKitUserScript* script = webkit_user_script_new(
      "addEventListener('load', () => requestAnimationFrame(() =>"
      " setTimeout(() => window.webkit.messageHandlers.ready.postMessage(''))));",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
      nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  bare.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, nullptr));
  // The engine as the program sets it up: what differs is the page alone.
  desktop::gtk::apply_engine_features(webkit_web_view_get_settings(bare.view));
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(bare.view, &clear);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
  gtk_window_move(GTK_WINDOW(window), 100, 60);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  std::string uri = "bare://localhost/" + page;
  webkit_web_view_load_uri(bare.view, uri.c_str());

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), read_command,
                 &bare);
  gtk_main();
  g_io_channel_unref(input);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
