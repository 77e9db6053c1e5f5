// lumvo-known-window: a GTK 3 window of known content for tests under a
// compositor: a solid background colour and numbered lines of large text in
// a scrolled view. Run with GDK_BACKEND=wayland for a native Wayland window,
// or x11 for an XWayland one.
//   --colour #RRGGBB   background (default #2a7f3f)
//   --words TEXT       the text of every line, numbered (default "KNOWN WINDOW")
//   --lines N          number of lines (default 60)
//   --size WxH         window size (default 900x700)
//   --title TEXT       window title (default "known window")
//   --maximize 1       ask the compositor for the whole output
// Prints "ready" once the window has drawn, then "scrolled Y" whenever the
// view's vertical position changes and "clicked X Y" for every left click
// (root coordinates, where the toolkit knows them); ends when standard input closes.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static gboolean announced = FALSE;

static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)cr;
  (void)data;
  if (!announced) {
    announced = TRUE;
    printf("ready\n");
    fflush(stdout);
  }
  return FALSE;
}

static void on_scrolled(GtkAdjustment* adjustment, gpointer data) {
  (void)data;
  printf("scrolled %.0f\n", gtk_adjustment_get_value(adjustment));
  fflush(stdout);
}

static gboolean on_button(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  (void)widget;
  (void)data;
  if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
    printf("clicked %.0f %.0f\n", event->x_root, event->y_root);
    fflush(stdout);
  }
  return FALSE;
}

static gboolean on_stdin(gint fd, GIOCondition condition, gpointer data) {
  (void)data;
  char buffer[256];
  if ((condition & (G_IO_HUP | G_IO_ERR)) || read(fd, buffer, sizeof buffer) <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  const char* colour = "#2a7f3f";
  const char* words = "KNOWN WINDOW";
  const char* title = "known window";
  int lines = 60, width = 900, height = 700, maximize = 0;
  gtk_init(&argc, &argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--colour"))
      colour = argv[i + 1];
    else if (!strcmp(argv[i], "--words"))
      words = argv[i + 1];
    else if (!strcmp(argv[i], "--lines"))
      lines = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--title"))
      title = argv[i + 1];
    else if (!strcmp(argv[i], "--maximize"))
      maximize = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--size"))
      sscanf(argv[i + 1], "%dx%d", &width, &height);
    else {
      fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }

  GtkCssProvider* css = gtk_css_provider_new();
  char* style = g_strdup_printf(
      "window, scrolledwindow, viewport, box { background: %s; }"
      "label { color: #ffffff; font: 36px sans; padding: 6px 24px; }"
      "scrollbar { opacity: 0; }",
      colour);
  gtk_css_provider_load_from_data(css, style, -1, NULL);
  g_free(style);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_USER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* scrolled = gtk_scrolled_window_new(NULL, NULL);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  gtk_scrolled_window_set_kinetic_scrolling(GTK_SCROLLED_WINDOW(scrolled), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  for (int i = 1; i <= lines; ++i) {
    char* text = g_strdup_printf("%s %02d", words, i);
    GtkWidget* label = gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    g_free(text);
  }
  gtk_container_add(GTK_CONTAINER(scrolled), box);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  g_signal_connect(window, "draw", G_CALLBACK(on_draw), NULL);
  gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(window, "button-press-event", G_CALLBACK(on_button), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled)),
                   "value-changed", G_CALLBACK(on_scrolled), NULL);
  g_unix_fd_add(0, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
  if (maximize) gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
