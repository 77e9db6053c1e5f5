/*
 * Builds and drives one top-level GTK window holding a WebKit view for the host: build() creates
 * the window, the content manager carrying the bridge script and message handler, and the view,
 * and connect_signals() routes GTK and WebKit signals through WebWindowSignals into the Host.
 * Positions, sizes and monitors are read afresh from the X server and RandR rather than taken from
 * GTK's cached values. A window not meant to be visible yet is mapped far off every monitor as
 * override-redirect ("parked"), and while hidden_ is set, moves are recorded in intended_ and
 * answered from there until show(). Moves and resizes go through GTK and are counted in moves_ and
 * resizes_; the *_then variants poll until the server reports the wanted geometry or time runs
 * out.
 */
#include "desktop/gtk/web_window.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro, not ours
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "desktop/gtk/bridge_script.h"
#include "desktop/gtk/engine_features.h"
#include "desktop/gtk/gtk_host.h"
#include "desktop/plugins/link_policy.h"

namespace desktop::gtk {

namespace {

// Rounds to the nearest physical pixel: 100.5 logical at scale 2 gives 201, and 100.3 at scale 3
// gives lround(300.9) = 301.
int32_t to_physical(double logical, int scale) {
  return static_cast<int32_t>(std::lround(logical * scale));
}

// Never below 1, so the divisions by the scale in the move code cannot divide by zero.
int widget_scale(GtkWidget* w) {
  return std::max(1, gtk_widget_get_scale_factor(w));
}

// The window as the X server has it now, in its pixels: the client area,
// and the frame a window manager put around it (the client area itself when
// it has none).
struct ServerGeometry {
  // Top-left of the client area in root-window coordinates.
  PhysicalPosition inner;
  PhysicalSize inner_size;
  PhysicalPosition outer;
  PhysicalSize outer_size;
  bool framed = false;  // its parent is not the root window
};

// Returns nullopt when the widget is not realised, not an X11 window, any of the three queries
// fails, or the X error trap caught an error (for instance the window was destroyed meanwhile).
// The size is XGetGeometry's, without the border; the position is the window's origin translated
// to the root.
std::optional<ServerGeometry> server_geometry(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  gdk_x11_display_error_trap_push(display);
  ServerGeometry g;
  bool ok = false;
  ::Window root = 0, parent = 0, child = 0, *children = nullptr;
  unsigned int count = 0, width = 0, height = 0, border = 0, depth = 0;
  int gx = 0, gy = 0, rx = 0, ry = 0;
  if (XQueryTree(x, xid, &root, &parent, &children, &count) &&
      XGetGeometry(x, xid, &root, &gx, &gy, &width, &height, &border, &depth) &&
      XTranslateCoordinates(x, xid, root, 0, 0, &rx, &ry, &child)) {
    ok = true;
    // The frame starts out as the client area itself and is widened below only when the extents
    // can be read.
    g.inner = {rx, ry};
    g.inner_size = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    g.outer = g.inner;
    g.outer_size = g.inner_size;
    g.framed = parent != root;
    if (g.framed) {
      // _NET_FRAME_EXTENTS (left, right, top, bottom) says how far the frame
      // reaches beyond the client area.
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      const Atom extents = gdk_x11_get_xatom_by_name_for_display(display, "_NET_FRAME_EXTENTS");
      // Only exactly four 32-bit CARDINALs are used; anything else leaves the outer geometry equal
      // to the inner one.
      if (XGetWindowProperty(x, xid, extents, 0, 4, False, XA_CARDINAL, &type, &format, &items,
                             &after, &data) == Success &&
          type == XA_CARDINAL && format == 32 && items == 4) {
        // Xlib hands back format-32 properties as an array of long. Example: client at (100, 80),
        // 800 × 600, extents left 2, right 2, top 30, bottom 2 give an outer frame at (98, 50),
        // 804 × 632.
        const auto* e = reinterpret_cast<const long*>(data);
        g.outer = {static_cast<int32_t>(rx - e[0]), static_cast<int32_t>(ry - e[2])};
        g.outer_size = {static_cast<int32_t>(width + e[0] + e[1]),
                        static_cast<int32_t>(height + e[2] + e[3])};
      }
      if (data) XFree(data);
    }
  }
  // Freed whether or not the later queries succeeded.
  if (children) XFree(children);
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  if (!ok) return std::nullopt;
  return g;
}

struct Rect {
  int32_t x, y, w, h;
};

// Area of the intersection of two rectangles, computed in 64 bits so x + w cannot overflow.
// Rectangles that only touch give 0. Example: {0, 0, 100, 100} and {50, 50, 100, 100} share 50 ×
// 50 = 2500.
int64_t overlap(const Rect& a, const Rect& b) {
  int64_t x0 = std::max<int64_t>(a.x, b.x), y0 = std::max<int64_t>(a.y, b.y);
  int64_t x1 = std::min<int64_t>(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
  int64_t y1 = std::min<int64_t>(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
  return (x1 > x0 && y1 > y0) ? (x1 - x0) * (y1 - y0) : 0;
}

// RandR's monitors, read from the server: GDK leaves out the ones that have
// no output of their own (as `xrandr --setmonitor` makes them), and a window
// moved onto one of those would count as off every monitor.
std::vector<Monitor> randr_monitors(GdkDisplay* display, int scale) {
  std::vector<Monitor> out;
  if (!GDK_IS_X11_DISPLAY(display)) return out;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(x, &event_base, &error_base) || !XRRQueryVersion(x, &major, &minor) ||
      (major == 1 && minor < 5))
    return out;
  gdk_x11_display_error_trap_push(display);
  int count = 0;
  XRRMonitorInfo* list = XRRGetMonitors(x, DefaultRootWindow(x), True, &count);
  for (int i = 0; list && i < count; ++i) {
    char* name = list[i].name ? XGetAtomName(x, list[i].name) : nullptr;
    out.push_back(Monitor{name ? name : "",
                          {list[i].x, list[i].y},
                          {list[i].width, list[i].height},
                          static_cast<double>(scale)});
    if (name) XFree(name);
  }
  if (list) XRRFreeMonitors(list);
  if (gdk_x11_display_error_trap_pop(display) != 0) out.clear();
  return out;
}

// RandR's list wins whenever it has any entry. GDK reports logical geometry, so the fallback
// multiplies it by each monitor's scale: 1920 × 1080 at scale 2 becomes 3840 × 2160 physical
// pixels.
std::vector<Monitor> all_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  int n = gdk_display_get_n_monitors(display);
  // GDK scales every window of the display alike.
  const int display_scale =
      n > 0 ? std::max(1, gdk_monitor_get_scale_factor(gdk_display_get_monitor(display, 0))) : 1;
  out = randr_monitors(display, display_scale);
  if (!out.empty()) return out;
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    const char* model = gdk_monitor_get_model(m);
    out.push_back(Monitor{model ? model : "",
                          {g.x * scale, g.y * scale},
                          {g.width * scale, g.height * scale},
                          static_cast<double>(scale)});
  }
  return out;
}

// Gives the window manager's frames around `window` (the ancestors below the
// root that hold nothing but it; a virtual root holds other windows too) the
// same input region as the window: an empty one, or none of their own. A
// frame that keeps its region takes the clicks meant to fall through, as
// weston's, which wraps even undecorated windows in a frame with a margin.
void shape_frames_like(GdkWindow* gdk, bool ignore) {
  GdkDisplay* display = gdk_window_get_display(gdk);
  if (!GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int event_base = 0, error_base = 0;
  if (!XShapeQueryExtension(x, &event_base, &error_base)) return;
  gdk_x11_display_error_trap_push(display);  // a frame may go away meanwhile
  ::Window window = GDK_WINDOW_XID(gdk);
  for (int depth = 0; depth < 4; ++depth) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(x, window, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == 0 || parent == root) break;
    ::Window grand_root = 0, grand_parent = 0, *siblings = nullptr;
    unsigned sibling_count = 0;
    if (!XQueryTree(x, parent, &grand_root, &grand_parent, &siblings, &sibling_count)) break;
    if (siblings) XFree(siblings);
    if (sibling_count != 1) break;
    if (ignore)
      XShapeCombineRectangles(x, parent, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    else
      XShapeCombineMask(x, parent, ShapeInput, 0, 0, None, ShapeSet);
    window = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

// A quoted JSON string literal with invalid UTF-8 replaced instead of throwing; the page script
// takes it as a JavaScript string literal.
std::string json_string(const std::string& s) {
  return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Public entry to the monitor list used by the monitor operations.
std::vector<Monitor> monitors_of_display() {
  return all_monitors();
}

// Every handler gets the WebWindow as user data and reaches its private state as a friend; those
// returning FALSE let GTK go on with its own handling.
struct WebWindowSignals {
  // Moved and Resized fire only on an actual change against the last values seen. outer_frame
  // answers a parked window with its pending position, so the off-screen place never reports a
  // move.
  static gboolean configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    auto [pos, size] = self->outer_frame();
    if (pos && *pos != self->last_position_) {
      self->last_position_ = *pos;
      self->host_.dispatch_window_event(*self, WindowEvent::Moved);
    }
    if (size && *size != self->last_size_) {
      self->last_size_ = *size;
      self->host_.dispatch_window_event(*self, WindowEvent::Resized);
    }
    return FALSE;
  }
  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->focused_ = true;
    self->host_.dispatch_window_event(*self, WindowEvent::Focused);
    return FALSE;
  }
  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->focused_ = false;
    self->host_.dispatch_window_event(*self, WindowEvent::Unfocused);
    return FALSE;
  }
  static void scale_changed(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->host_.dispatch_window_event(*self, WindowEvent::ScaleFactorChanged);
  }
  // Caches the states from the event itself; is_fullscreen reads this cache, while is_maximized
  // asks GTK.
  static gboolean state_event(GtkWidget*, GdkEventWindowState* e, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->fullscreen_ = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    self->maximized_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }
  // A window manager may drop a window's states between our writing them and
  // its taking the window over: mutter deletes _NET_WM_STATE when it lets go
  // of the parked override-redirect window, which can land after GDK has
  // written the states for the managed map that follows. Asked again once
  // the window is mapped, they hold whatever the order was.
  static gboolean mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || self->parked_) return FALSE;
    gdk_window_set_keep_above(gdk, self->spec_.always_on_top);
    gdk_window_set_skip_taskbar_hint(gdk, self->spec_.skip_taskbar);
    gdk_window_set_skip_pager_hint(gdk, self->spec_.skip_taskbar);
    return FALSE;
  }
  // TRUE keeps GTK from destroying the window; window_closed takes over.
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->host_.window_closed(*self);
    return TRUE;  // the host destroys the window itself
  }
  static void view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    self->host_.window_closed(*self);
  }
  // A non-string message is passed on as empty text. The JS context and the reply are referenced
  // so they stay valid until the host answers, possibly later; the reply callback drops both
  // references after returning the string.
  static gboolean message(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    std::string text;
    if (jsc_value_is_string(value)) {
      char* s = jsc_value_to_string(value);
      text = s ? s : "";
      g_free(s);
    }
    JSCContext* ctx = jsc_value_get_context(value);
    g_object_ref(ctx);
    webkit_script_message_reply_ref(reply);
    self->host_.handle_message(*self, std::move(text), [ctx, reply](std::string out) {
      JSCValue* v = jsc_value_new_string(ctx, out.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
    return TRUE;
  }
  // Only logs; every reason other than a crash is reported as running out of memory.
  static void process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    std::fprintf(stderr, "[app] the page of %s ended (%s)\n", self->label().c_str(),
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory");
  }
  // Decisions other than navigation and new-window ones keep WebKit's default. A navigation under
  // the origin plus "/" goes ahead; every other one is ignored, including new-window requests for
  // local pages. Only clicked external links are offered to the link policy, which decides from
  // the target, mouse button and modifiers whether the host opens them.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebWindow*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    std::string origin = std::string(kOrigin) + "/";
    bool local = uri.starts_with(origin);
    if (local && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    // Never leave our origin; links meant for the browser go to the opener.
    webkit_policy_decision_ignore(decision);
    if (!local && webkit_navigation_action_get_navigation_type(action) ==
                      WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      guint mods = webkit_navigation_action_get_modifiers(action);
      bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
      if (plugins::should_open_externally(
              uri, new_window ? "_blank" : "",
              static_cast<int>(webkit_navigation_action_get_mouse_button(action)),
              mods & GDK_CONTROL_MASK, mods & GDK_SHIFT_MASK, mods & GDK_META_MASK,
              mods & GDK_MOD1_MASK))
        self->host_.open_link_externally(uri);
    }
    return TRUE;
  }
};

// The window must be owned by a shared_ptr, since when_settled takes weak_from_this. Signals are
// connected only after build(), so the realise inside build reaches no handler.
std::shared_ptr<WebWindow> WebWindow::create(Host& host, const WindowSpec& spec,
                                             WebKitWebView* related) {
  std::shared_ptr<WebWindow> w(new WebWindow(host, spec));
  w->build(related);
  w->connect_signals();
  return w;
}

WebWindow::WebWindow(Host& host, WindowSpec spec) : host_(host), spec_(std::move(spec)) {}

// Handlers with this window as data are disconnected first, so a signal emitted during teardown
// cannot reach a destroyed object. content_ holds its own reference from its constructor; the view
// goes with the window's container.
WebWindow::~WebWindow() {
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void WebWindow::build(WebKitWebView* related) {
  const HostConfig& cfg = host_.config();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, spec_.title.c_str());
  gtk_window_set_decorated(win, spec_.decorations);
  gtk_window_set_keep_above(win, spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec_.skip_taskbar);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, spec_.focus);
  gtk_window_set_default_size(win, static_cast<int>(spec_.width), static_cast<int>(spec_.height));
  GdkGeometry geometry{};
  int hints = 0;
  // The hint is set when either bound is given; a missing minimum becomes 0 and a missing maximum
  // G_MAXSHORT.
  if (spec_.min_width || spec_.min_height) {
    geometry.min_width = static_cast<int>(spec_.min_width.value_or(0));
    geometry.min_height = static_cast<int>(spec_.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (spec_.max_width || spec_.max_height) {
    geometry.max_width = static_cast<int>(spec_.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<int>(spec_.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints)
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(win, spec_.resizable);
  if (spec_.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }
  // The icon is used only when the buffer holds exactly size × size RGBA bytes, such as 4096 bytes
  // for a 32-pixel icon; otherwise the window keeps the default icon. Rows are packed at size × 4
  // bytes.
  if (cfg.icon_rgba.size() == static_cast<size_t>(cfg.icon_size * cfg.icon_size * 4)) {
    GBytes* bytes = g_bytes_new(cfg.icon_rgba.data(), cfg.icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, cfg.icon_size,
                                                cfg.icon_size, cfg.icon_size * 4);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
  }

  content_ = webkit_user_content_manager_new();
  std::string script = kBridgeScript;
  // The first occurrence of the 15-character placeholder is replaced by the label as a string
  // literal.
  script.replace(script.find("__LUMVO_LABEL__"), 15, json_string(spec_.label));
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_, kBridgeHandlerName, nullptr);

  // Only a view with no related view takes the host's web context and the automation flag.
  gboolean automation = cfg.automation ? TRUE : FALSE;
  if (related) {
    // A related view shares the first view's web process and its automation.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                         "user-content-manager", content_, nullptr));
  } else {
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.web_context(),
                                         "user-content-manager", content_,
                                         "is-controlled-by-automation", automation, nullptr));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  apply_engine_features(settings);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("LUMVO_PAGE_CONSOLE") != nullptr);
  // Alpha 0 lets the RGBA visual chosen above show through the page's background.
  GdkRGBA clear{0, 0, 0, spec_.transparent ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view_, &clear);
  // For a fixed-size window, the view's size request holds the window at the spec size;
  // set_logical_size updates it in step.
  if (!spec_.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(spec_.width),
                                static_cast<int>(spec_.height));
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // Realised now so its native handle exists before it is first shown.
  gtk_widget_realize(window_);
  // Seeded in physical pixels, such as 800 × 600 at scale 2 giving 1600 × 1200, so that configure
  // compares against a known size.
  int scale = widget_scale(window_);
  last_size_ = {to_physical(spec_.width, scale), to_physical(spec_.height, scale)};
}

void WebWindow::connect_signals() {
  g_signal_connect(window_, "configure-event", G_CALLBACK(WebWindowSignals::configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(WebWindowSignals::focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(WebWindowSignals::focus_out), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(WebWindowSignals::scale_changed),
                   this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WebWindowSignals::state_event), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(WebWindowSignals::mapped), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(WebWindowSignals::delete_event), this);
  g_signal_connect(view_, "close", G_CALLBACK(WebWindowSignals::view_close), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WebWindowSignals::process_ended),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(WebWindowSignals::decide_policy), this);
  g_signal_connect(content_, "script-message-with-reply-received::lumvo",
                   G_CALLBACK(WebWindowSignals::message), this);
}

// The spec's URL is taken as a path under the local origin.
void WebWindow::load() {
  std::string url = std::string(kOrigin) + "/" + spec_.url;
  webkit_web_view_load_uri(view_, url.c_str());
}

// The same function body for every batch, the events passed as its argument:
// a script of its own per batch would be compiled anew each time, and the
// engine keeps compiled programs, keyed by their text, long after they ran.
static constexpr const char* kDispatchEvents =
    "const t = performance.now();"
    "const bridge = window.__lumvo;"
    "if (bridge) for (const [name, payload] of JSON.parse(events)) bridge.__dispatch(name, "
    "payload);"
    "return performance.now() - t;";

// The callback is moved to the heap and handed to WebKit's callback, which takes it back into a
// unique_ptr and calls it once. It receives the dispatch time the page measured, in milliseconds,
// or nullopt when the call failed or returned no number.
void WebWindow::dispatch_events(const std::string& events,
                                std::function<void(std::optional<double>)> done) {
  using Done = std::function<void(std::optional<double>)>;
  auto owned = std::make_unique<Done>(std::move(done));
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert_value(&dict, "events", g_variant_new_string(events.c_str()));
  // Ours to release: the view reads the arguments but never takes a floating one over.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(
      view_, kDispatchEvents, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        std::optional<double> number;
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error)) {
          if (jsc_value_is_number(value)) number = jsc_value_to_double(value);
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        (*done)(number);
      },
      owned.release());
  // Drops the reference taken above once the call has its arguments.
  g_variant_unref(arguments);
}

// False while the view has no URI yet.
bool WebWindow::shows_local_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

// The X window id of the realised window, read on the main thread.
base::Result<NativeHandle> WebWindow::native_handle() const {
  return on_main(host_, [&]() -> base::Result<NativeHandle> {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return base::fail("the window has no native handle");
    return static_cast<NativeHandle>(gdk_x11_window_get_xid(gdk));
  });
}

base::Result<double> WebWindow::scale_factor() const {
  return on_main(host_, [&]() -> base::Result<double> { return widget_scale(window_); });
}

// Positions and sizes are the X server's, read afresh on every call; only a
// window not shown yet (mapped off every monitor so its page can draw)
// answers with the position it will be shown at.
base::Result<PhysicalPosition> WebWindow::outer_position() const {
  return on_main(host_, [&]() -> base::Result<PhysicalPosition> {
    // A hidden window answers with where it will be shown, not the parked place.
    if (auto pending = pending_position()) return *pending;
    if (auto g = server_geometry(window_)) return g->outer;
    return base::fail("the window is not on the X server");
  });
}

// Set only while hidden: the last requested position, or the default one when none was requested.
std::optional<PhysicalPosition> WebWindow::pending_position() const {
  if (!hidden_) return std::nullopt;
  return intended_ ? *intended_ : default_position();
}

// Runs on the caller's thread without on_main; its callers here already run on the main thread.
// Both fields start as errors; the position can still be pending while the server has no geometry.
WebWindow::OuterFrame WebWindow::outer_frame() const {
  const auto g = server_geometry(window_);
  const auto missing = [] { return base::fail("the window is not on the X server"); };
  OuterFrame frame{missing(), missing()};
  if (auto pending = pending_position())
    frame.position = *pending;
  else if (g)
    frame.position = g->outer;
  if (g) frame.size = g->outer_size;
  return frame;
}

base::Result<PhysicalSize> WebWindow::outer_size() const {
  return on_main(host_, [&]() -> base::Result<PhysicalSize> {
    if (auto g = server_geometry(window_)) return g->outer_size;
    return base::fail("the window is not on the X server");
  });
}

// Unlike the outer queries, these run on the caller's thread directly.
base::Result<PhysicalSize> WebWindow::inner_size() const {
  if (auto g = server_geometry(window_)) return g->inner_size;
  return base::fail("the window is not on the X server");
}

base::Result<PhysicalPosition> WebWindow::inner_position() const {
  if (auto pending = pending_position()) return *pending;
  if (auto g = server_geometry(window_)) return g->inner;
  return base::fail("the window is not on the X server");
}

// Picks the monitor with the largest overlap; a tie keeps the earlier one, and no overlap gives
// nullopt. The window counts as at least 1 × 1, so an empty size is still placed.
base::Result<std::optional<Monitor>> WebWindow::current_monitor() const {
  return on_main(host_, [&]() -> base::Result<std::optional<Monitor>> {
    auto [pos, size] = outer_frame();
    if (!pos) return base::fail(pos.error());
    if (!size) return base::fail(size.error());
    Rect win{pos->x, pos->y, std::max(1, size->width), std::max(1, size->height)};
    std::optional<Monitor> best;
    int64_t best_area = 0;
    for (auto& m : all_monitors()) {
      int64_t a = overlap(win, Rect{m.position.x, m.position.y, m.size.width, m.size.height});
      if (a > best_area) {
        best_area = a;
        best = m;
      }
    }
    return best;
  });
}

// GTK's size is logical, so it is multiplied by the scale. Example: a monitor at (0, 0), 3840 ×
// 2160, a window 800 × 600 at scale 2 gives ((3840 − 1600) / 2, (2160 − 1200) / 2) = (1120, 480).
// Without centring, or with no monitor, the answer is (0, 0).
PhysicalPosition WebWindow::default_position() const {
  auto monitors = all_monitors();
  int scale = widget_scale(window_);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  if (!spec_.center || monitors.empty()) return {0, 0};
  const Monitor& m = monitors.front();
  return {m.position.x + (m.size.width - w * scale) / 2,
          m.position.y + (m.size.height - h * scale) / 2};
}

// Only for a realised window the spec does not show. The move comes before hidden_ is set, so it
// really parks the window; afterwards moves are recorded in intended_ instead.
void WebWindow::map_hidden() {
  if (spec_.visible || !gtk_widget_get_window(window_)) return;
  move_physical({-32000, -32000});
  hidden_ = true;
  gtk_widget_show(window_);
}

namespace {

// After a managed window is hidden, waits (briefly) until the window manager
// has let go of it: back on the root window and in the withdrawn state (or
// none), which is when the ICCCM lets a client reuse a withdrawn window, here
// as an override-redirect one.
void wait_until_released(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  GdkDisplay* display = gdk_window_get_display(gdk);
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(display, "WM_STATE");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    XSync(x, False);
    gdk_x11_display_error_trap_push(display);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    bool released = false;
    if (XQueryTree(x, xid, &root, &parent, &children, &count) && parent == root) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      released = true;
      // With no WM_STATE at all, a window back on the root counts as released.
      if (XGetWindowProperty(x, xid, wm_state, 0, 1, False, wm_state, &type, &format, &items,
                             &after, &data) == Success &&
          type == wm_state && format == 32 && items >= 1)
        released = *reinterpret_cast<const long*>(data) == WithdrawnState;
      if (data) XFree(data);
    }
    if (children) XFree(children);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (released) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Text for the settle error messages.
std::string position_text(PhysicalPosition p) {
  return "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
}
std::string size_text(PhysicalSize s) {
  return std::to_string(s.width) + " × " + std::to_string(s.height);
}

// Settle checks run every 10 ms and give up after 1.5 s.
constexpr auto kSettlePoll = std::chrono::milliseconds(10);
constexpr auto kSettleLimit = std::chrono::milliseconds(1500);
// A window manager that placed a window it has just taken over by its own
// rules is asked once more after this long.
constexpr auto kAskAgainAfter = std::chrono::milliseconds(150);

}  // namespace

// While hidden, only records the place. Otherwise the window counts as off-screen when its
// rectangle at p, at its current outer size (at least 1 × 1), overlaps no monitor. Crossing
// between parked and managed means unmapping, switching override-redirect and mapping again. GTK
// takes logical coordinates: (−32000, −32000) at scale 2 becomes (−16000, −16000).
base::Status WebWindow::move_physical(PhysicalPosition p) {
  if (hidden_) {
    intended_ = p;
    return {};
  }
  int scale = widget_scale(window_);
  auto size = outer_size();
  Rect r{p.x, p.y, size ? std::max(1, size->width) : 1, size ? std::max(1, size->height) : 1};
  bool off_screen = true;
  for (auto& m : all_monitors())
    if (overlap(r, Rect{m.position.x, m.position.y, m.size.width, m.size.height}) > 0)
      off_screen = false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  bool visible = gtk_widget_get_visible(window_);
  if (off_screen != parked_ && gdk) {
    // A window manager keeps managed windows on screen; a parked window is
    // taken out of its hands (override-redirect), which needs a fresh map.
    if (visible) {
      gtk_widget_hide(window_);
      // Waited for only when leaving the managed state; a parked window has no window manager to
      // release it.
      if (!parked_) wait_until_released(window_);
    }
    // Placed while still out of the window manager's hands, where the server
    // moves it at once: asked once it is managed, the move is the window
    // manager's to grant, and weston, which grants none, kept it parked.
    if (!off_screen) gdk_window_move(gdk, p.x / scale, p.y / scale);
    gdk_window_set_override_redirect(gdk, off_screen);
    parked_ = off_screen;
    gtk_window_move(GTK_WINDOW(window_), p.x / scale, p.y / scale);
    if (visible) gtk_widget_show(window_);
  } else {
    gtk_window_move(GTK_WINDOW(window_), p.x / scale, p.y / scale);
  }
  // The place and the move count are what the settle checks compare against; the flush sends the
  // requests to the server now.
  target_ = p;
  ++moves_;
  gdk_display_flush(gtk_widget_get_display(window_));
  return {};
}

// check gets the time waited and returns a status to finish, or nullopt to go on polling; after
// kSettleLimit, too_late supplies the final status. done is called exactly once. The watch holds
// only a weak pointer, so a window destroyed meanwhile ends with an error instead of touching
// freed memory.
void WebWindow::when_settled(
    std::function<std::optional<base::Status>(Clock::duration waited)> check,
    std::function<base::Status()> too_late, std::function<void(base::Status)> done) {
  struct Watch {
    std::weak_ptr<WebWindow> window;
    Clock::time_point start = Clock::now();
    std::function<std::optional<base::Status>(Clock::duration)> check;
    std::function<base::Status()> too_late;
    std::function<void(base::Status)> done;
  };
  auto watch = std::make_unique<Watch>(Watch{weak_from_this(), Clock::now(), std::move(check),
                                             std::move(too_late), std::move(done)});
  auto tick = [](gpointer data) -> gboolean {
    auto* w = static_cast<Watch*>(data);
    auto self = w->window.lock();
    std::optional<base::Status> outcome;
    if (!self)
      outcome = base::fail("the window is gone");
    else if (auto settled = w->check(Clock::now() - w->start))
      outcome = std::move(settled);
    else if (Clock::now() - w->start >= kSettleLimit)
      outcome = w->too_late();
    if (!outcome) return G_SOURCE_CONTINUE;
    w->done(std::move(*outcome));
    return G_SOURCE_REMOVE;
  };
  // Settled already (the same place, a hidden window): no wait.
  if (auto now = watch->check(Clock::duration::zero())) {
    watch->done(std::move(*now));
    return;
  }
  // The main loop owns the watch until the timeout is removed.
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kSettlePoll.count()), tick,
                     watch.release(),
                     [](gpointer data) { std::unique_ptr<Watch>(static_cast<Watch*>(data)); });
}

// A hidden window aims at intended_, which the move just set; the pending position then matches at
// once and it settles without a timeout. A later move changes moves_ and fails this wait. A
// managed window not there after 150 ms is asked once more, since its window manager may have
// placed it by its own rules.
void WebWindow::set_logical_position_then(LogicalPosition position,
                                          std::function<void(base::Status)> done) {
  if (auto moved = set_logical_position(position); !moved) return done(moved);
  const PhysicalPosition want = hidden_ ? *intended_ : target_;
  const uint64_t move = moves_;
  auto asked_again = std::make_shared<bool>(false);
  when_settled(
      [this, want, move, asked_again](Clock::duration waited) -> std::optional<base::Status> {
        if (move != moves_)
          return base::fail("the window was moved again before it got to " + position_text(want));
        auto at = outer_position();
        if (at && *at == want) return base::Status{};
        if (waited >= kAskAgainAfter && !*asked_again && !hidden_) {
          *asked_again = true;
          int scale = widget_scale(window_);
          gtk_window_move(GTK_WINDOW(window_), want.x / scale, want.y / scale);
        }
        return std::nullopt;
      },
      [this, want]() -> base::Status {
        auto at = outer_position();
        return base::fail("the window did not move to " + position_text(want) +
                          (at ? "; it is at " + position_text(*at) : std::string()));
      },
      std::move(done));
}

// The target is rounded in logical pixels, then scaled: 800.4 × 600 at scale 2 wants 1600 × 1200.
// It is compared against the inner size, the client area, not the frame.
void WebWindow::set_logical_size_then(LogicalSize size, std::function<void(base::Status)> done) {
  if (auto resized = set_logical_size(size); !resized) return done(resized);
  const int scale = widget_scale(window_);
  const PhysicalSize want{static_cast<int32_t>(std::lround(size.width)) * scale,
                          static_cast<int32_t>(std::lround(size.height)) * scale};
  const uint64_t resize = resizes_;
  when_settled(
      [this, want, resize](Clock::duration) -> std::optional<base::Status> {
        if (resize != resizes_)
          return base::fail("the window was resized again before it got to " + size_text(want));
        auto now = inner_size();
        if (now && *now == want) return base::Status{};
        return std::nullopt;
      },
      [this, want]() -> base::Status {
        auto now = inner_size();
        return base::fail("the window did not take the size " + size_text(want) +
                          (now ? "; it is " + size_text(*now) : std::string()));
      },
      std::move(done));
}

// Clearing the placement policy keeps GTK's centring from overriding the explicit place.
base::Status WebWindow::set_position(PhysicalPosition position) {
  return on_main(host_, [&]() -> base::Status {
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
    return move_physical(position);
  });
}

// hidden_ is cleared before the move so move_physical really moves, unparking the window onto the
// intended or default place.
base::Status WebWindow::show() {
  return on_main(host_, [&]() -> base::Status {
    if (hidden_) {
      PhysicalPosition target = intended_ ? *intended_ : default_position();
      hidden_ = false;
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
      move_physical(target);
    }
    gtk_widget_show(window_);
    shown_ = true;
    return {};
  });
}

base::Status WebWindow::set_focus() {
  return on_main(host_, [&]() -> base::Status {
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  });
}

base::Status WebWindow::set_fullscreen(bool on) {
  return on_main(host_, [&]() -> base::Status {
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
    return {};
  });
}

// An empty region lets every click pass through; a null region removes the shape so the whole
// window takes input again. The window manager's frames are given the same region.
base::Status WebWindow::set_ignore_cursor_events(bool ignore) {
  return on_main(host_, [&]() -> base::Status {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return base::fail("the window is not realised");
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    shape_frames_like(gdk, ignore);
    // Sent now: the pointer watcher reads the region back from the server on
    // a connection of its own to decide whether it must change.
    gdk_display_flush(gdk_window_get_display(gdk));
    return {};
  });
}

// The negated comparisons also reject NaN. Sizes round to whole logical pixels; the count lets a
// pending size check see a newer resize.
base::Status WebWindow::set_logical_size(LogicalSize size) {
  if (!(size.width > 0) || !(size.height > 0)) return base::fail("invalid window size");
  int w = static_cast<int>(std::lround(size.width)), h = static_cast<int>(std::lround(size.height));
  if (!spec_.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
  ++resizes_;
  return {};
}

// Converted to physical pixels by rounding, then placed like any other explicit move.
base::Status WebWindow::set_logical_position(LogicalPosition position) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y))
    return base::fail("invalid position");
  int scale = widget_scale(window_);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  return move_physical({to_physical(position.x, scale), to_physical(position.y, scale)});
}

// Starts a window-manager move with button 1 from the pointer's current root position.
base::Status WebWindow::start_dragging() {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

base::Status WebWindow::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window_)))
    gtk_window_unmaximize(GTK_WINDOW(window_));
  else
    gtk_window_maximize(GTK_WINDOW(window_));
  return {};
}

// A parked window is shown as far as GTK knows, yet reports itself not visible until show().
bool WebWindow::is_visible() const {
  return !hidden_ && gtk_widget_get_visible(window_);
}
bool WebWindow::is_focused() const {
  return focused_;
}
bool WebWindow::is_maximized() const {
  return gtk_window_is_maximized(GTK_WINDOW(window_));
}
bool WebWindow::is_fullscreen() const {
  return fullscreen_;
}

}  // namespace desktop::gtk
