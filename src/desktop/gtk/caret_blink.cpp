#include "desktop/gtk/caret_blink.h"

#include <gtk/gtk.h>

namespace desktop::gtk {

namespace {

// GTK's timeout is in seconds; G_MAXINT (or more than a day) means never.
constexpr int kNeverSeconds = 24 * 60 * 60;

gboolean on_activity(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<CaretBlink*>(data)->activity();
  return FALSE;  // the page gets the event all the same
}

}  // namespace

CaretBlink::CaretBlink(std::optional<std::chrono::milliseconds> timeout) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean blink = FALSE;
  int seconds = 0;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout", &seconds, nullptr);
  blinking_ = blink;
  if (!blink) return;
  if (!timeout && (seconds <= 0 || seconds >= kNeverSeconds)) return;
  managed_ = true;
  timeout_ = timeout ? *timeout : std::chrono::seconds(seconds);
  activity();
}

CaretBlink::~CaretBlink() {
  if (timer_ != 0) g_source_remove(timer_);
  for (auto& slot : watched_) {
    if (!*slot) continue;
    g_signal_handlers_disconnect_by_data(*slot, this);
    g_object_remove_weak_pointer(G_OBJECT(*slot), reinterpret_cast<gpointer*>(slot.get()));
  }
  if (managed_) set_blinking(true);
}

void CaretBlink::watch(GtkWidget* window) {
  if (!managed_) return;
  for (const char* signal : {"key-press-event", "button-press-event", "focus-in-event"})
    g_signal_connect(window, signal, G_CALLBACK(on_activity), this);
  watched_.push_back(std::make_unique<GtkWidget*>(window));
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(watched_.back().get()));
}

void CaretBlink::activity() {
  if (!managed_) return;
  set_blinking(true);
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(timeout_.count()), timed_out,
                              this, nullptr);
}

int CaretBlink::timed_out(void* data) {
  auto* self = static_cast<CaretBlink*>(data);
  self->timer_ = 0;
  self->set_blinking(false);
  return G_SOURCE_REMOVE;
}

void CaretBlink::set_blinking(bool on) {
  if (on == blinking_) return;
  blinking_ = on;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", on ? TRUE : FALSE, nullptr);
}

}  // namespace desktop::gtk
