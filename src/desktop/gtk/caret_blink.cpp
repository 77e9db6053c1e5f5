#include "desktop/gtk/caret_blink.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace desktop::gtk {

namespace {

// GTK's timeout is in seconds; G_MAXINT (or more than a day) means never.
constexpr int kNeverSeconds = 24 * 60 * 60;

// A page that never draws a frame (hidden, or stopped) still gets its focus
// back after this long.
constexpr guint kFrameWaitLimitMs = 500;

// Marks the focused element and answers whether it holds a caret.
constexpr const char* kHold =
    "const e = document.activeElement;"
    "if (!e || !(e.isContentEditable || e.matches('input, textarea'))) return false;"
    "e.setAttribute('data-focus-held', '');"
    "return true;";
// Resolves once a rendering update has run since the view lost the focus:
// the one in which the caret stops.
constexpr const char* kAfterFrame =
    "await new Promise((done) => requestAnimationFrame(() => setTimeout(done)));";
constexpr const char* kRelease =
    "for (const e of document.querySelectorAll('[data-focus-held]'))"
    " e.removeAttribute('data-focus-held');";

gboolean on_activity(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<CaretBlink*>(data)->activity();
  return FALSE;  // the page gets the event all the same
}

void send_focus(GtkWidget* view, bool in) {
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window) return;
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  event->focus_change.window = GDK_WINDOW(g_object_ref(window));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in ? TRUE : FALSE;
  gtk_widget_send_focus_change(view, event);
  gdk_event_free(event);
}

}  // namespace

// One restart of the focused view's caret: hold the page's focus look, take
// the focus from the view, switch blinking off, wait for a rendering update,
// give the focus back, release the look. The callbacks share this state; the
// owner lets go of it when it goes, and the view may go at any time.
struct CaretBlink::Restart {
  CaretBlink* owner;
  GWeakRef view;
  guint frame_timer = 0;
  bool focus_taken = false;
  bool finished = false;
  bool user_came_back = false;  // blinking stays on: the user did something meanwhile

  Restart(CaretBlink* o, GtkWidget* v) : owner(o) { g_weak_ref_init(&view, v); }
  ~Restart() { g_weak_ref_clear(&view); }
  Restart(const Restart&) = delete;
  Restart& operator=(const Restart&) = delete;

  // The view, while it lives (a new reference, or null).
  WebKitWebView* live_view() { return static_cast<WebKitWebView*>(g_weak_ref_get(&view)); }

  // A callback's own reference to the state, for C callbacks' user data.
  static gpointer hand_out(const std::shared_ptr<Restart>& self) {
    return std::make_unique<std::shared_ptr<Restart>>(self).release();
  }
  static std::shared_ptr<Restart> take_back(gpointer data) {
    return std::move(
        *std::unique_ptr<std::shared_ptr<Restart>>(static_cast<std::shared_ptr<Restart>*>(data)));
  }

  static void run(WebKitWebView* web, const char* body, GAsyncReadyCallback done, gpointer data) {
    webkit_web_view_call_async_javascript_function(web, body, -1, nullptr, nullptr, nullptr,
                                                   nullptr, done, data);
  }

  // Blinking goes off without a restart: the caret is gone or the user back.
  void stop_blinking_only() {
    if (owner && !user_came_back) owner->set_blinking(false);
    finish();
  }

  static void start(const std::shared_ptr<Restart>& self) {
    WebKitWebView* web = self->live_view();
    if (!web) return self->stop_blinking_only();
    run(web, kHold, held, hand_out(self));
    g_object_unref(web);
  }

  static void held(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take_back(data);
    g_autoptr(JSCValue) answer = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, nullptr);
    // Unless the page says no field has a caret, it is started again.
    const bool caret = !answer || !jsc_value_is_boolean(answer) || jsc_value_to_boolean(answer);
    if (self->finished) return;
    WebKitWebView* web = self->live_view();
    if (!web) return self->stop_blinking_only();
    if (!caret || !self->owner || self->user_came_back || !gtk_widget_has_focus(GTK_WIDGET(web))) {
      // No caret, gone, busy again, or the focus has moved on: nothing to start again.
      g_object_unref(web);
      return self->stop_blinking_only();
    }
    send_focus(GTK_WIDGET(web), false);
    self->focus_taken = true;
    self->owner->set_blinking(false);
    run(web, kAfterFrame, drawn, hand_out(self));
    self->frame_timer = g_timeout_add_full(G_PRIORITY_DEFAULT, kFrameWaitLimitMs, waited_too_long,
                                           hand_out(self), [](gpointer d) { take_back(d); });
    g_object_unref(web);
  }

  static void drawn(GObject* source, GAsyncResult* result, gpointer data) {
    auto self = take_back(data);
    g_autoptr(JSCValue) ignored = webkit_web_view_call_async_javascript_function_finish(
        WEBKIT_WEB_VIEW(source), result, nullptr);
    self->finish();
  }

  static gboolean waited_too_long(gpointer data) {
    auto* self = static_cast<std::shared_ptr<Restart>*>(data);
    (*self)->frame_timer = 0;
    (*self)->finish();
    return G_SOURCE_REMOVE;
  }

  // Gives the focus back where it was taken, unless the user has moved it
  // meanwhile (then the toolkit has told the view already).
  void finish() {
    if (finished) return;
    finished = true;
    if (frame_timer != 0) {
      g_source_remove(frame_timer);
      frame_timer = 0;
    }
    if (WebKitWebView* web = live_view()) {
      GtkWidget* widget = GTK_WIDGET(web);
      GtkWidget* top = gtk_widget_get_toplevel(widget);
      if (focus_taken && GTK_IS_WINDOW(top) && gtk_window_is_active(GTK_WINDOW(top)) &&
          gtk_window_get_focus(GTK_WINDOW(top)) == widget && !gtk_widget_has_focus(widget))
        send_focus(widget, true);
      webkit_web_view_call_async_javascript_function(web, kRelease, -1, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr);
      g_object_unref(web);
    }
    if (owner) owner->restart_.reset();  // may end this object: nothing after
  }
};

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
  if (restart_) {
    // Its callbacks may still run: they find no owner. The focus goes back now.
    restart_->owner = nullptr;
    auto restart = std::move(restart_);
    restart->finish();
  }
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
  if (restart_) restart_->user_came_back = true;
  set_blinking(true);
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(timeout_.count()), timed_out,
                              this, nullptr);
}

GtkWidget* CaretBlink::focused_view() const {
  for (const auto& slot : watched_) {
    if (!*slot || !GTK_IS_WINDOW(*slot) || !gtk_window_is_active(GTK_WINDOW(*slot))) continue;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(*slot));
    if (focus && WEBKIT_IS_WEB_VIEW(focus) && gtk_widget_has_focus(focus)) return focus;
  }
  return nullptr;
}

int CaretBlink::timed_out(void* data) {
  auto* self = static_cast<CaretBlink*>(data);
  self->timer_ = 0;
  GtkWidget* view = self->blinking_ && !self->restart_ ? self->focused_view() : nullptr;
  if (!view) {
    self->set_blinking(false);
    return G_SOURCE_REMOVE;
  }
  // A reference of its own: the restart may end, and let go of restart_, at once.
  auto restart = self->restart_ = std::make_shared<Restart>(self, view);
  Restart::start(restart);
  return G_SOURCE_REMOVE;
}

void CaretBlink::set_blinking(bool on) {
  if (on == blinking_) return;
  blinking_ = on;
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", on ? TRUE : FALSE, nullptr);
}

}  // namespace desktop::gtk
