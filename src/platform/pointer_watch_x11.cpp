// Global pointer motion on X11, on a thread of the watcher's own with an XCB
// connection of its own: XInput 2 raw motion selected on the root window wakes
// the thread, which then reads the pointer position once per burst of
// events. Without XInput 2 the thread polls the pointer at 125 Hz. The same
// connection reads window rectangles and switches input regions (SHAPE), so
// the move handler never waits on the main thread.

#include <poll.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/pointer_watch.h"

namespace platform {
namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;
using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

constexpr int kPollIntervalMs = 8;

int32_t clamp_to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string describe_x_error(const xcb_generic_error_t& error) {
  return fmt::format("X error {} for window 0x{:x}", error.error_code, error.resource_id);
}

// A pipe whose write end wakes the watcher thread for shutdown.
class WakePipe {
 public:
  WakePipe() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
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

 private:
  int fds_[2] = {-1, -1};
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
    if (xi_opcode_ >= 0 && !select_raw_motion()) xi_opcode_ = -1;
    handler_ = std::move(on_move);
    try {
      thread_ = std::thread([this] { xi_opcode_ >= 0 ? watch_events() : watch_by_polling(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  std::expected<PointerTarget, std::string> target(desktop::NativeHandle window) override {
    auto* c = connection_.get();
    auto id = static_cast<xcb_window_t>(window);
    // Three requests in flight at once: one round trip.
    auto geometry_cookie = xcb_get_geometry(c, id);
    auto origin_cookie = xcb_translate_coordinates(c, id, root_, 0, 0);
    xcb_shape_get_rectangles_cookie_t shape_cookie{};
    if (has_shape_) shape_cookie = xcb_shape_get_rectangles(c, id, XCB_SHAPE_SK_INPUT);

    xcb_generic_error_t* raw = nullptr;
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometry_cookie, &raw));
    Reply<xcb_generic_error_t> geometry_error(raw);
    raw = nullptr;
    Reply<xcb_translate_coordinates_reply_t> origin(
        xcb_translate_coordinates_reply(c, origin_cookie, &raw));
    Reply<xcb_generic_error_t> origin_error(raw);
    raw = nullptr;
    Reply<xcb_shape_get_rectangles_reply_t> shape;
    if (has_shape_) shape.reset(xcb_shape_get_rectangles_reply(c, shape_cookie, &raw));
    Reply<xcb_generic_error_t> shape_error(raw);

    for (const auto* error : {geometry_error.get(), origin_error.get(), shape_error.get()})
      if (error) return std::unexpected(describe_x_error(*error));
    if (!geometry || !origin) return std::unexpected(std::string("no reply from the X server"));

    PointerTarget out;
    out.left = origin->dst_x;
    out.top = origin->dst_y;
    out.right = clamp_to_int32(int64_t{out.left} + geometry->width + 2 * geometry->border_width);
    out.bottom = clamp_to_int32(int64_t{out.top} + geometry->height + 2 * geometry->border_width);
    out.ignores_pointer = shape && shape->rectangles_len == 0;
    return out;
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
    if (error) return std::unexpected(describe_x_error(*error));
    return {};
  }

 private:
  bool select_raw_motion() {
    struct {
      xcb_input_event_mask_t head;
      uint32_t bits;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    auto cookie = xcb_input_xi_select_events_checked(connection_.get(), root_, 1, &mask.head);
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
    return !error;
  }

  // Reads the pointer and reports it when it has moved since the last report.
  bool report_position() {
    Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(
        connection_.get(), xcb_query_pointer(connection_.get(), root_), nullptr));
    if (!pointer) return !xcb_connection_has_error(connection_.get());
    int32_t x = pointer->root_x, y = pointer->root_y;
    if (!has_last_ || x != last_x_ || y != last_y_) {
      has_last_ = true;
      last_x_ = x;
      last_y_ = y;
      handler_(x, y);
    }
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
      if (moved) {
        if (!report_position()) return;
        continue;  // the reply may have queued further events
      }
      if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
  }

  void watch_by_polling() {
    pollfd wake{wake_.read_end(), POLLIN, 0};
    while (!stop_.load()) {
      if (!report_position()) return;
      if (poll(&wake, 1, kPollIntervalMs) < 0 && errno != EINTR) return;
    }
  }

  Connection connection_;
  xcb_window_t root_;
  bool has_shape_ = false;
  int xi_opcode_ = -1;
  std::mutex start_mutex_;
  MoveHandler handler_;
  WakePipe wake_;
  std::atomic<bool> stop_{false};
  bool has_last_ = false;
  int32_t last_x_ = 0, last_y_ = 0;
  std::thread thread_;
};

}  // namespace

std::shared_ptr<PointerWatch> x11_pointer_watch() {
  int screen_number = 0;
  Connection connection(xcb_connect(nullptr, &screen_number), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return nullptr;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return nullptr;
  return std::make_shared<X11PointerWatch>(std::move(connection), screens.data->root);
}

}  // namespace platform
