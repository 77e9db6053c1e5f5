#pragma once
// A test client of the X server: its own XCB connection, windows it creates
// and destroys again, and XTest input. Tests that use it need an X display
// (scripts/test-env.sh provides one) and are skipped without.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace app::testing {

// Polls `done` until it holds or `timeout` passes, running `pump` in between.
bool wait_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                const std::function<void()>& pump = {});

// GDK on the X11 backend, opened once per process; false without a display.
bool gdk_ready();

class XClient {
 public:
  XClient();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return connection_ != nullptr; }
  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // A mapped top-level window. Override-redirect windows bypass the window
  // manager and sit exactly where asked.
  xcb_window_t create_window(int16_t x, int16_t y, uint16_t width, uint16_t height,
                             bool override_redirect, uint32_t event_mask = 0);
  xcb_window_t create_child(xcb_window_t parent);
  void destroy_window(xcb_window_t window);
  // A round trip: everything sent so far has been processed by the server.
  void sync();

  // XTest input, flushed at once.
  void move_pointer(int16_t x, int16_t y);
  void button(uint8_t button, bool press);
  void key(uint32_t keysym, bool press);
  uint8_t keycode(uint32_t keysym);

  // The next event of one of these types (response type without the sent
  // flag) within the timeout, or null.
  std::unique_ptr<xcb_generic_event_t, void (*)(void*)> wait_event(
      std::vector<uint8_t> types, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void drain_events();

  // The ancestor of `window` whose parent is the root: the window manager's
  // frame, or the window itself when it has none.
  xcb_window_t top_level(xcb_window_t window);
  // The deepest window under the pointer, as the server decides where
  // pointer events go.
  xcb_window_t window_under_pointer();
  // The number of rectangles of the window's input region.
  int input_rectangles(xcb_window_t window);
  // Sets the window's input region: empty, or back to the whole window.
  void set_input_empty(xcb_window_t window, bool empty);
  // Moves (and with a size, resizes) a window; a managed window's request
  // goes to the window manager, which carries it out in its own time.
  void configure(xcb_window_t window, int16_t x, int16_t y, uint16_t width = 0,
                 uint16_t height = 0);
  // {left, top, right, bottom} on the screen, the border included; nullopt
  // when the window is gone.
  std::optional<std::array<int32_t, 4>> screen_rect(xcb_window_t window);

  // A window's CARDINAL property, or nullopt when it is absent.
  std::optional<uint32_t> cardinal_property(xcb_window_t window, const char* name);
  // Writes it (deletes it with nullopt), as any other client may.
  void set_cardinal_property(xcb_window_t window, const char* name, std::optional<uint32_t> value);
  void reparent(xcb_window_t window, xcb_window_t parent);
  xcb_atom_t atom(const char* name);

 private:
  void wait_for_window_manager();
  bool has_property(xcb_window_t window, const char* name);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<xcb_window_t> windows_;
};

#define REQUIRE_X(client)                                                           \
  do {                                                                              \
    if (!(client).ok()) GTEST_SKIP() << "needs an X display (scripts/test-env.sh)"; \
  } while (0)

}  // namespace app::testing
