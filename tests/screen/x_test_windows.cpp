/*
 * Test helpers for a live X server. A poll-until-true loop waits for conditions; TestWindows
 * places override-redirect windows of solid colour, drawn text or wheel logging and destroys them
 * on exit; PrivateDisplay starts its own Xvfb and points DISPLAY at it while it lives. Each window
 * creation waits for a server round trip, so the window exists on the server when its creator
 * returns. A PrivateDisplay must be constructed before a TestWindows for the windows to land on
 * the private server.
 */
#include "x_test_windows.h"

#include <cairo/cairo-xcb.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/linux/xcb_util.h"

extern char** environ;

namespace screen::testing {

// Polls every 20 ms. done is checked before the deadline, so it runs at least once even with a
// zero timeout, and a true result at the last poll still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TestWindows::TestWindows() {
  // Without a display, or when connecting fails, connection_ stays empty and the destructor does
  // nothing.
  if (!std::getenv("DISPLAY")) return;
  auto display = platform::x11::connect_default();
  if (!display) return;
  connection_ = display->connection.release();  // disconnected by the destructor
  screen_ = display->screen;
}

TestWindows::~TestWindows() {
  if (!connection_) return;
  // Windows are destroyed before the pixmaps used as their backgrounds, and the flush sends both
  // requests before disconnecting.
  for (auto window : windows_) xcb_destroy_window(connection_, window);
  for (auto pixmap : pixmaps_) xcb_free_pixmap(connection_, pixmap);
  xcb_flush(connection_);
  xcb_disconnect(connection_);
}

void TestWindows::sync() {
  // A GetInputFocus round trip: its reply arrives only after the server has handled every earlier
  // request on this connection, such as a map or a draw.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

xcb_window_t TestWindows::create(int16_t x, int16_t y, uint16_t width, uint16_t height,
                                 uint32_t mask, uint32_t value, uint32_t event_mask) {
  xcb_window_t window = xcb_generate_id(connection_);
  // Value order follows the mask bits: background, override-redirect, events.
  const uint32_t values[] = {value, 1u, event_mask};
  // Override-redirect keeps a window manager from moving or decorating the window, so it lands
  // exactly at x, y in root coordinates.
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, screen_->root, x, y, width, height,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                    mask | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  windows_.push_back(window);
  xcb_map_window(connection_, window);
  // Clearing the whole area (zero width and height) paints the background at once instead of
  // waiting for an expose.
  xcb_clear_area(connection_, 0, window, 0, 0, 0, 0);
  sync();
  return window;
}

xcb_window_t TestWindows::solid(int16_t x, int16_t y, uint16_t width, uint16_t height,
                                uint32_t rgb) {
  // A 24-bit true-colour root visual takes the colour as its pixel value.
  return create(x, y, width, height, XCB_CW_BACK_PIXEL, rgb, 0);
}

xcb_window_t TestWindows::text(int16_t x, int16_t y, uint16_t width, uint16_t height,
                               const std::vector<std::string>& lines, double font_px,
                               uint32_t background, uint32_t ink) {
  // Cairo needs the visual type of the root visual, found by scanning every allowed depth; the
  // pixmap is made at the root depth to match it.
  xcb_visualtype_t* visual = nullptr;
  for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem && !visual;
       xcb_depth_next(&depth))
    for (auto v = xcb_depth_visuals_iterator(depth.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen_->root_visual) visual = v.data;

  xcb_pixmap_t pixmap = xcb_generate_id(connection_);
  xcb_create_pixmap(connection_, screen_->root_depth, pixmap, screen_->root, width, height);
  pixmaps_.push_back(pixmap);
  {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_xcb_surface_create(connection_, pixmap, visual, width, height),
        &cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()),
                                                          &cairo_destroy);
    auto colour = [&](uint32_t rgb) {
      cairo_set_source_rgb(cr.get(), ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                           (rgb & 0xff) / 255.0);
    };
    colour(background);
    cairo_paint(cr.get());
    colour(ink);
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), font_px);
    // Lines start one font size in from the left and 1.5 sizes down, then step down by 1.6 sizes,
    // so at 48 px the baselines are 72 and 148.8.
    double baseline = font_px * 1.5;
    for (const auto& line : lines) {
      cairo_move_to(cr.get(), font_px, baseline);
      cairo_show_text(cr.get(), line.c_str());
      baseline += font_px * 1.6;
    }
    // The surface and context are destroyed at the end of this block, before the pixmap becomes a
    // background.
    cairo_surface_flush(surface.get());
  }
  // As the background the server repaints it by itself whenever needed.
  return create(x, y, width, height, XCB_CW_BACK_PIXMAP, pixmap, 0);
}

xcb_window_t TestWindows::wheel_log(int16_t x, int16_t y, uint16_t width, uint16_t height) {
  // Only button presses are selected, so the log sees the wheel clicks sent to this window.
  return create(x, y, width, height, XCB_CW_BACK_PIXEL, screen_->white_pixel,
                XCB_EVENT_MASK_BUTTON_PRESS);
}

const std::vector<uint8_t>& TestWindows::wheel_presses() {
  sync();
  while (auto* event = xcb_poll_for_event(connection_)) {
    // The top bit of response_type marks events sent by another client; masking it off counts
    // those too. Buttons 4 and 5 are the wheel's up and down, kept in arrival order across calls.
    if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
      const uint8_t button = reinterpret_cast<xcb_button_press_event_t*>(event)->detail;
      if (button == 4 || button == 5) presses_.push_back(button);
    }
    std::free(event);
  }
  return presses_;
}

PrivateDisplay::PrivateDisplay() {
  int fds[2];
  // Xvfb writes its display number to the pipe's write end, which is passed with -displayfd.
  if (::pipe(fds) != 0) return;
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args{"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                "1280x800x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child closes the read end and sends its errors to /dev/null. The parent closes its copy of
  // the write end, so a server that exits before writing gives end of file rather than a hang.
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  // The server writes its display number once it accepts connections.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // No number means the server never came up, so ok_ stays false and DISPLAY is untouched; the
  // process is still ended by the destructor.
  if (number.empty()) return;
  // The previous DISPLAY is saved so the destructor can put it back, or unset it if there was
  // none.
  const char* old = std::getenv("DISPLAY");
  saved_ = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ok_ = true;
}

PrivateDisplay::~PrivateDisplay() {
  if (ok_) {
    if (saved_)
      ::setenv("DISPLAY", saved_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }
  // SIGTERM and then waitpid, so the server is gone and reaped before the destructor returns.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace screen::testing
