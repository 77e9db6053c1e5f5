// Global pointer motion on X11, on a thread of the watcher's own with an XCB
// connection of its own. XInput 2 raw motion selected on the root window
// wakes the thread; it reads the pointer position (and the tracked window's
// rectangle and input region, in the same round trip) and then rests for a
// few milliseconds while further motion piles up, so a fast mouse costs a
// bounded number of wake-ups. Without XInput 2 the thread polls the pointer
// at 125 Hz. Input regions are switched with SHAPE over the same connection,
// so the move handler never waits on the main thread.
//
// Whenever watching begins, the position is read and reported once: the
// pointer may already rest where it matters, and a pointer warped by a
// program makes no raw motion.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/pointer_watch.h"
#include "platform/xcb_util.h"

namespace platform {
namespace {

using x11::Connection;
using x11::Reply;

constexpr int kPollIntervalMs = 8;
// Rest after each report: well inside one display frame, and it bounds the
// cost of a fast mouse to about one report per interval.
constexpr int kRestAfterReportMs = 8;

// The watcher whose move handler runs on this thread, if any.
thread_local const void* reporting_watch = nullptr;

int32_t clamp_to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A pipe whose write end wakes the watcher thread for shutdown.
class WakePipe {
 public:
  WakePipe() {
    // Non-blocking, so neither a full pipe nor an empty one can stall.
    if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~WakePipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int read_end() const { return fds_[0]; }
  void wake() {
    char byte = 1;
    if (fds_[1] >= 0) [[maybe_unused]]
      auto n = write(fds_[1], &byte, 1);
  }
  void drain() {
    char bytes[64];
    while (read(fds_[0], bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes)) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// The requests that make up one target read, sent together.
struct TargetCookies {
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t origin;
  std::optional<xcb_shape_get_rectangles_cookie_t> shape;
};

class X11PointerWatch : public PointerWatch {
 public:
  X11PointerWatch(Connection connection, xcb_window_t root)
      : connection_(std::move(connection)), root_(root) {
    const auto* shape = xcb_get_extension_data(connection_.get(), &xcb_shape_id);
    has_shape_ = shape && shape->present;
    const auto* xi = xcb_get_extension_data(connection_.get(), &xcb_input_id);
    if (xi && xi->present) {
      Reply<xcb_input_xi_query_version_reply_t> version(xcb_input_xi_query_version_reply(
          connection_.get(), xcb_input_xi_query_version(connection_.get(), 2, 2), nullptr));
      if (version && version->major_version >= 2) xi_opcode_ = xi->major_opcode;
    }
  }

  ~X11PointerWatch() override {
    stop_.store(true);
    wake_.wake();
    if (thread_.joinable()) thread_.join();
  }

  bool start(MoveHandler on_move) override {
    std::lock_guard lock(start_mutex_);
    if (thread_.joinable() || !on_move || !wake_.ok()) return false;
    if (xcb_connection_has_error(connection_.get())) return false;
    if (xi_opcode_ >= 0 && !select_raw_motion(true)) xi_opcode_ = -1;
    handler_ = std::move(on_move);
    try {
      thread_ = std::thread([this] { xi_opcode_ >= 0 ? watch_events() : watch_by_polling(); });
    } catch (const std::system_error&) {
      return false;
    }
    thread_started_ = true;
    if (!watching_.load() && xi_opcode_ >= 0) select_raw_motion(false);
    return true;
  }

  void set_watching(bool on) override {
    if (watching_.exchange(on) == on) return;
    if (xi_opcode_ >= 0 && thread_started_.load())
      select_raw_motion(on);  // before the start, `start` applies it
    // The polling thread sleeps while not watching; either thread reads the
    // position once when watching begins.
    if (on) {
      report_anew_.store(true);
      wake_.wake();
    }
  }

  void track_window(desktop::NativeHandle window) override {
    tracked_.store(static_cast<xcb_window_t>(window));
  }

  std::expected<PointerTarget, std::string> target(desktop::NativeHandle window) override {
    // Inside the move handler, the tracked window was read with the position.
    if (reporting_watch == this && prefetched_ && prefetched_window_ == window) {
      auto result = std::move(*prefetched_);
      prefetched_.reset();
      return result;
    }
    return read_target(send_target(static_cast<xcb_window_t>(window)));
  }

  std::expected<void, std::string> set_ignores_pointer(desktop::NativeHandle window,
                                                       bool ignore) override {
    if (!has_shape_) return std::unexpected(std::string("the X server has no SHAPE extension"));
    auto* c = connection_.get();
    auto id = static_cast<xcb_window_t>(window);
    // Empty region: nothing of the window takes input. No mask: back to the
    // window's own full rectangle.
    auto cookie =
        ignore ? xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                              XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, 0, nullptr)
               : xcb_shape_mask_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, id, 0, 0,
                                        XCB_PIXMAP_NONE);
    Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
    if (error) return std::unexpected(x11::describe_error(*error));
    return {};
  }

 private:
  TargetCookies send_target(xcb_window_t window) {
    auto* c = connection_.get();
    TargetCookies cookies{xcb_get_geometry(c, window),
                          xcb_translate_coordinates(c, window, root_, 0, 0), std::nullopt};
    if (has_shape_) cookies.shape = xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_INPUT);
    return cookies;
  }

  std::expected<PointerTarget, std::string> read_target(const TargetCookies& cookies) {
    auto* c = connection_.get();
    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, cookies.geometry, &raw));
    Reply<xcb_generic_error_t> geometry_error(raw);
    raw = nullptr;
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, cookies.origin, &raw));
    Reply<xcb_generic_error_t> origin_error(raw);
    raw = nullptr;
    Reply<xcb_shape_get_rectangles_reply_t> shape;
    if (cookies.shape) shape.reset(xcb_shape_get_rectangles_reply(c, *cookies.shape, &raw));
    Reply<xcb_generic_error_t> shape_error(raw);

    for (const auto* error : {geometry_error.get(), origin_error.get(), shape_error.get()})
      if (error) return std::unexpected(x11::describe_error(*error));
    if (!geometry || !origin) return std::unexpected(std::string("no reply from the X server"));

    PointerTarget out;
    out.left = origin->dst_x;
    out.top = origin->dst_y;
    out.right = clamp_to_int32(int64_t{out.left} + geometry->width + 2 * geometry->border_width);
    out.bottom = clamp_to_int32(int64_t{out.top} + geometry->height + 2 * geometry->border_width);
    out.ignores_pointer = shape && shape->rectangles_len == 0;
    return out;
  }

  // Raw motion on the root window; none while not watching, so an idle
  // watcher is not even woken.
  bool select_raw_motion(bool on) {
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           on ? uint32_t{XCB_INPUT_XI_EVENT_MASK_RAW_MOTION} : 0u};
    auto cookie = xcb_input_xi_select_events_checked(connection_.get(), root_, 1, &mask.head);
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
    return !error;
  }

  // Reads the pointer (and the tracked window) and reports the position when
  // it has moved since the last report. False when the connection is lost.
  bool report_position() {
    auto* c = connection_.get();
    auto pointer_cookie = xcb_query_pointer(c, root_);
    const xcb_window_t tracked = tracked_.load();
    std::optional<TargetCookies> target_cookies;
    if (tracked != 0) target_cookies = send_target(tracked);

    Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, pointer_cookie, nullptr));
    prefetched_.reset();
    if (target_cookies) {
      prefetched_ = read_target(*target_cookies);
      prefetched_window_ = tracked;
    }
    if (!pointer) return !xcb_connection_has_error(c);
    const int32_t x = pointer->root_x, y = pointer->root_y;
    if (report_anew_.exchange(false) || !has_last_ || x != last_x_ || y != last_y_) {
      has_last_ = true;
      last_x_ = x;
      last_y_ = y;
      reporting_watch = this;
      handler_(x, y);
      reporting_watch = nullptr;
    }
    prefetched_.reset();
    return true;
  }

  void watch_events() {
    auto* c = connection_.get();
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_.read_end(), POLLIN, 0}};
    while (!stop_.load()) {
      bool moved = false;
      // Drain everything that has arrived, then read the position once.
      while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if ((event->response_type & 0x7f) == XCB_GE_GENERIC) {
          auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event.get());
          moved |= generic->extension == xi_opcode_ && generic->event_type == XCB_INPUT_RAW_MOTION;
        }
      }
      if (xcb_connection_has_error(c)) return;
      if (fds[1].revents & POLLIN) {
        wake_.drain();
        fds[1].revents = 0;
      }
      if (stop_.load()) return;
      moved |= watching_.load() && report_anew_.load();
      if (moved) {
        if (!report_position()) return;
        // Rest; whatever moves meanwhile is read in one go afterwards.
        if (poll(&fds[1], 1, kRestAfterReportMs) < 0 && errno != EINTR) return;
        continue;
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
  }

  void watch_by_polling() {
    pollfd wake{wake_.read_end(), POLLIN, 0};
    while (!stop_.load()) {
      const bool watching = watching_.load();
      if (watching && !report_position()) return;
      if (poll(&wake, 1, watching ? kPollIntervalMs : -1) < 0 && errno != EINTR) return;
      if (wake.revents & POLLIN) {
        wake_.drain();
        wake.revents = 0;
      }
    }
  }

  Connection connection_;
  xcb_window_t root_;
  bool has_shape_ = false;
  int xi_opcode_ = -1;
  std::atomic<xcb_window_t> tracked_{0};
  std::mutex start_mutex_;
  MoveHandler handler_;
  WakePipe wake_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> watching_{true};
  std::atomic<bool> thread_started_{false};
  // Set when watching begins: the next read is reported even if unmoved.
  std::atomic<bool> report_anew_{true};
  std::thread thread_;
  // Touched by the watcher thread only.
  bool has_last_ = false;
  int32_t last_x_ = 0, last_y_ = 0;
  std::optional<std::expected<PointerTarget, std::string>> prefetched_;
  xcb_window_t prefetched_window_ = 0;
};

}  // namespace

std::shared_ptr<PointerWatch> x11_pointer_watch() {
  auto display = x11::connect_default();
  if (!display) return nullptr;
  return std::make_shared<X11PointerWatch>(std::move(display->connection), display->screen->root);
}

}  // namespace platform
