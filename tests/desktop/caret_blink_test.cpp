// The caret's blink timeout (run under scripts/test-env.sh, which has a
// display): carets stop blinking once the windows are left alone, blink again
// on a key or button press or a focus change, and a desktop that does not
// blink carets is left as it is.

#include "desktop/gtk/caret_blink.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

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

}  // namespace
}  // namespace desktop::gtk
