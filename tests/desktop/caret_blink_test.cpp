// The caret's blink timeout (run under scripts/test-env.sh, which has a
// display): carets stop blinking once the windows are left alone, blink again
// on a key or button press or a focus change, and a desktop that does not
// blink carets is left as it is.

#include "desktop/gtk/caret_blink.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace desktop::gtk {
namespace {

using namespace std::chrono_literals;

bool desktop_blinks() {
  gboolean on = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &on, nullptr);
  return on;
}

void set_desktop_blinks(bool on) {
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", on ? TRUE : FALSE, nullptr);
}

// Runs the main loop for `how_long`.
void run_for(std::chrono::milliseconds how_long) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      static_cast<guint>(how_long.count()),
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

class CaretBlinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override { set_desktop_blinks(true); }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    set_desktop_blinks(true);
  }
  GtkWidget* window() {
    if (!window_) window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    return window_;
  }
  // An event the window's handlers see as the user's.
  void press(const char* signal, GdkEventType type) {
    GdkEvent* event = gdk_event_new(type);
    gboolean handled = FALSE;
    g_signal_emit_by_name(window(), signal, event, &handled);
    gdk_event_free(event);
  }

 private:
  GtkWidget* window_ = nullptr;
};

TEST_F(CaretBlinkTest, StopsBlinkingOnceLeftAloneAndBlinksAgainOnEachKindOfActivity) {
  CaretBlink blink(150ms);
  blink.watch(window());
  EXPECT_TRUE(blink.blinking());
  run_for(60ms);
  EXPECT_TRUE(desktop_blinks()) << "stopped before the timeout";
  run_for(200ms);
  EXPECT_FALSE(blink.blinking());
  EXPECT_FALSE(desktop_blinks());

  struct Case {
    const char* signal;
    GdkEventType type;
  };
  for (Case c :
       {Case{"key-press-event", GDK_KEY_PRESS}, Case{"button-press-event", GDK_BUTTON_PRESS},
        Case{"focus-in-event", GDK_FOCUS_CHANGE}}) {
    SCOPED_TRACE(c.signal);
    press(c.signal, c.type);
    EXPECT_TRUE(desktop_blinks());
    run_for(60ms);
    press(c.signal, c.type);  // each press starts the timeout over
    run_for(110ms);
    EXPECT_TRUE(desktop_blinks()) << "the timeout ran from the first press";
    run_for(150ms);
    EXPECT_FALSE(desktop_blinks());
  }
}

TEST_F(CaretBlinkTest, LeavesCaretsBlinkingWhenItGoesAndStopsWatchingTheWindow) {
  {
    CaretBlink blink(50ms);
    blink.watch(window());
    run_for(120ms);
    EXPECT_FALSE(desktop_blinks());
  }
  EXPECT_TRUE(desktop_blinks());
  set_desktop_blinks(false);
  press("key-press-event", GDK_KEY_PRESS);  // no handler of the gone watcher is left
  EXPECT_FALSE(desktop_blinks());
}

TEST_F(CaretBlinkTest, ADesktopThatDoesNotBlinkCaretsIsLeftAlone) {
  set_desktop_blinks(false);
  CaretBlink blink(50ms);
  blink.watch(window());
  press("key-press-event", GDK_KEY_PRESS);
  blink.activity();
  EXPECT_FALSE(blink.blinking());
  EXPECT_FALSE(desktop_blinks());
  run_for(80ms);
  EXPECT_FALSE(desktop_blinks());
}

TEST_F(CaretBlinkTest, ADesktopTimeoutOfNeverIsLeftAlone) {
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-timeout", G_MAXINT, nullptr);
  {
    CaretBlink blink;
    blink.watch(window());
    EXPECT_TRUE(blink.blinking());
    run_for(50ms);
    EXPECT_TRUE(desktop_blinks());
  }
  g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-timeout", 10, nullptr);
}

// Runs the main loop until `done` holds or `limit` has passed; whether it held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// A real web view with a focused text field, in a window the window manager
// has made active: what the overlay is at rest with its composer focused.
class FocusedFieldTest : public CaretBlinkTest {
 protected:
  void SetUp() override {
    CaretBlinkTest::SetUp();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 120);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_html(
        view_,
        "<style>body{margin:0;background:#fff}"
        "textarea{position:absolute;left:10px;top:10px;width:120px;height:40px;border:0;"
        "padding:6px;outline:none;resize:none;background:#fff;caret-color:#000;font:20px "
        "monospace}textarea:focus,textarea[data-focus-held]{background:#fff}</style>"
        "<textarea></textarea>",
        "about:blank");
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    ASSERT_TRUE(run_until([&] { return !webkit_web_view_is_loading(view_); }, 10s));
    ASSERT_TRUE(run_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }, 10s))
        << "the window manager did not make the window active";
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    ASSERT_EQ(script("window.blurs = 0; addEventListener('blur', () => ++window.blurs);"
                     "document.querySelector('textarea').focus(); return 1"),
              "1");
  }
  void TearDown() override {
    gtk_widget_destroy(window_);
    CaretBlinkTest::TearDown();
  }

  // The page's answer to `body` as JSON text, "" on failure.
  std::string script(const char* body) {
    struct Wait {
      bool done = false;
      std::string answer;
    } wait;
    webkit_web_view_call_async_javascript_function(
        view_, body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(view), result, nullptr)) {
            char* json = jsc_value_to_json(value, 0);
            w->answer = json ? json : "";
            g_free(json);
            g_object_unref(value);
          }
          w->done = true;
        },
        &wait);
    run_until([&] { return wait.done; }, 10s);
    return wait.answer;
  }

  // Dark pixels inside the text field, as the X server has the window: the
  // caret, when it is drawn (the field is otherwise white and empty).
  int caret_pixels() {
    // Drawn by now: a frame after the question.
    script("await new Promise((r) => requestAnimationFrame(() => setTimeout(r))); return 1");
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window_), 12, 12, 130, 50);
    if (!shot) return -1;
    const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    int dark = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y)
      for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x)
        if (pixels[y * stride + x * channels] < 100) ++dark;
    g_object_unref(shot);
    return dark;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(FocusedFieldTest, TheCaretStaysShownAndTheFieldFocusedOnceItStopsBlinking) {
  // Stopped just after the caret blinked off: WebKit alone would leave it
  // hidden there for good.
  ASSERT_TRUE(run_until([&] { return caret_pixels() > 0; }, 5s)) << "the caret is never drawn";
  ASSERT_TRUE(run_until([&] { return caret_pixels() == 0; }, 5s)) << "the caret never blinks";
  CaretBlink blink(1ms);
  blink.watch(window_);
  ASSERT_TRUE(run_until([&] { return !blink.blinking() && !blink.restarting(); }, 5s));
  EXPECT_FALSE(desktop_blinks());
  // Shown once the view has its focus back, and from then on.
  EXPECT_TRUE(run_until([&] { return caret_pixels() > 0; }, 1s)) << "the caret stays hidden";
  for (int look = 0; look < 2; ++look) {
    SCOPED_TRACE(look);
    EXPECT_GT(caret_pixels(), 0) << "the caret is hidden";
    run_until([] { return false; }, 700ms);  // past where it would have blinked
  }
  EXPECT_EQ(script("return [document.activeElement.tagName, document.hasFocus(),"
                   " document.querySelectorAll('[data-focus-held]').length, window.blurs]"),
            "[\"TEXTAREA\",true,0,1]");
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view_)));
}

TEST_F(FocusedFieldTest, WithoutAFieldInFocusTheViewKeepsItsFocus) {
  ASSERT_EQ(
      script("document.body.insertAdjacentHTML('beforeend', '<button>b</button>');"
             "document.querySelector('button').focus(); return document.activeElement.tagName"),
      "\"BUTTON\"");
  CaretBlink blink(1ms);
  blink.watch(window_);
  ASSERT_TRUE(run_until([&] { return !blink.blinking() && !blink.restarting(); }, 5s));
  EXPECT_FALSE(desktop_blinks());
  EXPECT_EQ(script("return window.blurs"), "0") << "the page lost the focus for nothing";
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view_)));
}

TEST_F(FocusedFieldTest, ActivityDuringTheRestartLeavesTheCaretBlinking) {
  CaretBlink blink(50ms);
  blink.watch(window_);
  ASSERT_TRUE(run_until([&] { return blink.restarting(); }, 5s));
  blink.activity();
  ASSERT_TRUE(run_until([&] { return !blink.restarting(); }, 5s));
  EXPECT_TRUE(desktop_blinks()) << "switched off after the user came back";
  EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(view_)));
  EXPECT_EQ(script("return document.querySelectorAll('[data-focus-held]').length"), "0");
}

}  // namespace
}  // namespace desktop::gtk
