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
//
// WebKit only reads that setting when a caret starts: switched off under a
// caret that is already blinking, the caret freezes in whichever phase it
// was in, hidden (the field seems to have lost its caret) or shown with a
// zero-length blink timer that asks for a rendering update every frame
// (2-4 % of a core at rest). So the focused view's caret is started again
// under the new setting: the view loses the keyboard focus for one rendering
// update and gets it back. The page keeps its focused element throughout;
// that element carries the attribute `data-focus-held` meanwhile, so that a
// page that styles :focus can keep the look (:focus does not match while the
// view is without the focus).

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
  // Whether a caret is being started again under the new setting.
  bool restarting() const { return restart_ != nullptr; }

  struct Restart;

 private:
  static int timed_out(void* self);
  void set_blinking(bool on);
  // The web view holding the keyboard focus in an active watched window.
  GtkWidget* focused_view() const;

  // The windows watched, each slot cleared by GObject when its window goes.
  std::vector<std::unique_ptr<GtkWidget*>> watched_;
  bool managed_ = false;  // the desktop blinks carets, with a timeout
  bool blinking_ = false;
  std::chrono::milliseconds timeout_{0};
  unsigned timer_ = 0;
  // The caret restart under way, shared with the callbacks it waits on.
  std::shared_ptr<Restart> restart_;
};

}  // namespace desktop::gtk
