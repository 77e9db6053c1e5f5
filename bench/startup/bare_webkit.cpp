// The reference for the start-up benchmark: a bare two-window WebKitGTK
// program with one tiny page in each, the second view related to the first.
// The first window is shown as soon as its page has loaded (a hidden view
// draws no animation frames, so the page's own first frame never comes).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><body><div id=root>bare</div><script>"
    "window.webkit.messageHandlers.shown.postMessage('x');"
    "</script></body></html>";

static void on_shown(WebKitUserContentManager*, JSCValue*, gpointer window) {
  gtk_widget_show(GTK_WIDGET(window));
}

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  WebKitWebView* first = nullptr;
  const char* titles[] = {"Bare", "Bare Settings"};
  for (int i = 0; i < 2; ++i) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), titles[i]);
    gtk_window_set_default_size(GTK_WINDOW(window), i == 0 ? 780 : 467, i == 0 ? 512 : 448);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "shown");
    if (i == 0) g_signal_connect(content, "script-message-received::shown", G_CALLBACK(on_shown), window);
    WebKitWebView* view =
        first ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first,
                                             "user-content-manager", content, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                             nullptr));
    if (!first) first = view;
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(window);
    webkit_web_view_load_html(view, kPage, "http://localhost/");
  }
  gtk_main();
  return 0;
}
