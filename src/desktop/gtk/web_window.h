#pragma once
// One GTK window holding one WebKit web view.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/host_config.h"
#include "desktop/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace desktop::gtk {

class Host;

// The monitors of the display, in physical pixels (main thread).
std::vector<Monitor> monitors_of_display();

class WebWindow : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // `related`: the view whose web process this one shares (null for the first).
  static std::shared_ptr<WebWindow> create(Host& host, const WindowSpec& spec,
                                           WebKitWebView* related);
  ~WebWindow() override;

  const std::string& label() const override { return spec_.label; }
  base::Result<NativeHandle> native_handle() const override;
  base::Result<double> scale_factor() const override;
  base::Result<PhysicalPosition> outer_position() const override;
  base::Result<PhysicalSize> outer_size() const override;
  base::Result<std::optional<Monitor>> current_monitor() const override;
  base::Status set_position(PhysicalPosition position) override;
  base::Status show() override;
  base::Status set_focus() override;
  base::Status set_fullscreen(bool fullscreen) override;
  base::Status set_ignore_cursor_events(bool ignore) override;

  // Main thread only.
  base::Status set_logical_size(LogicalSize size);
  base::Status set_logical_position(LogicalPosition position);
  // The same, then `done` once the X server has the window there (at once
  // for a window not shown yet), or with an error text saying where it is
  // when it has not got there in time or was moved or resized again first.
  void set_logical_position_then(LogicalPosition position, std::function<void(base::Status)> done);
  void set_logical_size_then(LogicalSize size, std::function<void(base::Status)> done);
  base::Result<PhysicalSize> inner_size() const;
  base::Result<PhysicalPosition> inner_position() const;
  base::Status start_dragging();
  base::Status toggle_maximize();
  bool is_visible() const;
  bool is_focused() const;
  bool is_maximized() const;
  bool is_fullscreen() const;
  std::string title() const { return spec_.title; }
  // Maps the window off every monitor, so its page runs and draws frames
  // while the window is still hidden from the user; show() brings it in.
  void map_hidden();
  void load();
  // Hands the page a batch of host events, `events` a JSON array of
  // [name, payload] pairs, each dispatched in order; `done` is called on the
  // main thread once the page has run them, with the page time they took in
  // ms, or failed to (no page, an error), with none.
  void dispatch_events(const std::string& events, std::function<void(std::optional<double>)> done);
  // The page's URL is one of ours.
  bool shows_local_page() const;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return window_; }

 private:
  WebWindow(Host& host, WindowSpec spec);
  void build(WebKitWebView* related);
  void connect_signals();
  base::Status move_physical(PhysicalPosition position);
  PhysicalPosition default_position() const;
  // Where a window not shown yet will be shown; none once it is shown.
  std::optional<PhysicalPosition> pending_position() const;
  struct OuterFrame {
    base::Result<PhysicalPosition> position;
    base::Result<PhysicalSize> size;
  };
  // Main thread: outer_position() and outer_size() from one read of the X
  // server, which takes several round trips.
  OuterFrame outer_frame() const;
  using Clock = std::chrono::steady_clock;
  // Polls `check` on the main loop until it has an outcome, or takes
  // `too_late`'s after a while; then calls `done`.
  void when_settled(std::function<std::optional<base::Status>(Clock::duration waited)> check,
                    std::function<base::Status()> too_late, std::function<void(base::Status)> done);

  Host& host_;
  WindowSpec spec_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool shown_ = false;
  bool hidden_ = false;                       // mapped off-screen until show()
  std::optional<PhysicalPosition> intended_;  // where show() puts it
  bool parked_ = false;      // moved off every monitor, outside the window manager's reach
  PhysicalPosition target_;  // of the last move
  uint64_t moves_ = 0;       // moves and resizes the page waits for
  uint64_t resizes_ = 0;
  PhysicalPosition last_position_;
  PhysicalSize last_size_;
  bool fullscreen_ = false;
  bool maximized_ = false;
  bool focused_ = false;

  friend struct WebWindowSignals;
};

}  // namespace desktop::gtk
