#pragma once
// The caret stops blinking once the user has left the windows alone for the
// desktop's blink timeout (gtk-cursor-blink-timeout), and blinks again from
// the next key press, button press or focus change, as GTK's own text fields
// do. WebKit blinks a focused field's caret for as long as it has focus, and
// each blink draws a new frame of the whole window; a translucent, blurred
// overlay at rest with its composer focused then never idles.
//
// The blinking itself is the toolkit's gtk-cursor-blink setting, which the
// web views follow. A desktop that does not blink carets is left alone.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace desktop::gtk {

class CaretBlink {
 public:
  // `timeout`: how long carets blink after the last activity; by default the
  // desktop's own timeout.
  explicit CaretBlink(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  ~CaretBlink();
  CaretBlink(const CaretBlink&) = delete;
  CaretBlink& operator=(const CaretBlink&) = delete;

  // Watches the window's key presses, button presses and focus changes.
  void watch(GtkWidget* window);
  // The user did something: carets blink again, for another timeout.
  void activity();
  // Whether carets blink now.
  bool blinking() const { return blinking_; }

 private:
  static int timed_out(void* self);
  void set_blinking(bool on);

  // The windows watched, each slot cleared by GObject when its window goes.
  std::vector<std::unique_ptr<GtkWidget*>> watched_;
  bool managed_ = false;  // the desktop blinks carets, with a timeout
  bool blinking_ = false;
  std::chrono::milliseconds timeout_{0};
  unsigned timer_ = 0;
};

}  // namespace desktop::gtk
