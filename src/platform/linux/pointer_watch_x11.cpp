// Global pointer motion on X11, on a thread of the watcher's own with XCB
// connections of its own. XInput 2 raw motion selected on the root window
// wakes the thread, which reads the pointer position at once and reports it;
// while the pointer keeps moving it reads again only after a rest of a few
// milliseconds, so a fast mouse costs one wake-up per rest. Without XInput 2
// the thread reads the pointer every rest.
//
// The reads go over a second connection, the pacer, each queued behind a
// SYNC Await on the server's clock, several with one write: the server holds
// each read back until its rest is over, so the thread sleeps once per read
// (until the answer) instead of twice (the rest, then the answer), and raw
// motion, which arrives on the other connection, does not wake it meanwhile.
// Servers without SYNC get the rest as a timeout of the thread's own.
//
// The tracked window's rectangle and input region are kept at hand: read
// once, and read again only after the server reports a change to the window
// (moved, resized, reparented) or to any window it sits in, such as a window
// manager's frame. Input region changes, whoever makes them, arrive as
// ShapeNotify. Input regions are switched with SHAPE over the event
// connection, so the move handler never waits on the main thread.
//
// Whenever watching begins, the position is read and reported once: the
// pointer may already rest where it matters, and a pointer warped by a
// program makes no raw motion.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply
#include <xcb/xinput.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/backends.h"
#include "platform/linux/xcb_util.h"

namespace platform {
namespace {

using x11::Connection;
using x11::Reply;
using Clock = std::chrono::steady_clock;

// The rest between reads while the pointer moves (always, when polling):
// well inside one display frame, and it bounds the cost of a fast mouse to
// one wake-up per rest.
constexpr uint32_t kRestMs = 8;
// Reads queued on the server with one write while the pointer moves; the
// last ones are wasted when it stops.
constexpr int kReadsPerWrite = 4;
// Deeper nesting than this is no window manager's; the window is then read
// afresh for every move.
constexpr size_t kMaxAncestors = 32;

// The watcher whose thread this is, if any.
thread_local const void* watcher_thread_of = nullptr;

int32_t clamp_to_int32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// A pipe whose write end wakes the watcher thread.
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

// A wait of `ms` on `counter` from its value when the server takes the
// request; no CounterNotify event when it ends.
xcb_sync_waitcondition_t wait_for(xcb_sync_counter_t counter, uint32_t ms) {
  xcb_sync_waitcondition_t condition{};
  condition.trigger.counter = counter;
  condition.trigger.wait_type = XCB_SYNC_VALUETYPE_RELATIVE;
  condition.trigger.wait_value = {0, ms};
  condition.trigger.test_type = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
  condition.event_threshold = {std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<uint32_t>::max()};
  return condition;
}

// The server's millisecond clock as a SYNC counter, if the server has one
// and accepts a wait on it.
std::optional<xcb_sync_counter_t> server_clock(xcb_connection_t* c) {
  const auto* sync = xcb_get_extension_data(c, &xcb_sync_id);
  if (!sync || !sync->present) return std::nullopt;
  Reply<xcb_sync_initialize_reply_t> version(
      xcb_sync_initialize_reply(c, xcb_sync_initialize(c, 3, 1), nullptr));
  if (!version) return std::nullopt;
  Reply<xcb_sync_list_system_counters_reply_t> counters(
      xcb_sync_list_system_counters_reply(c, xcb_sync_list_system_counters(c), nullptr));
  if (!counters) return std::nullopt;
  // Read by hand: each entry is 14 bytes and a name, padded to four bytes,
  // where xcb's iterator assumes a padded 16-byte head.
  const auto* at = reinterpret_cast<const uint8_t*>(counters.get() + 1);
  const uint8_t* end = at + size_t{counters->length} * 4;
  for (uint32_t i = 0; i < counters->counters_len && end - at >= 14; ++i) {
    uint32_t counter = 0;
    uint16_t name_length = 0;
    std::memcpy(&counter, at, sizeof counter);
    std::memcpy(&name_length, at + 12, sizeof name_length);
    if (end - at < 14 + name_length) break;
    const std::string_view name(reinterpret_cast<const char*>(at + 14), name_length);
    at += (14 + name_length + 3) & ~3;
    if (name != "SERVERTIME") continue;
    const auto now = wait_for(counter, 0);
    Reply<xcb_generic_error_t> error(xcb_request_check(c, xcb_sync_await_checked(c, 1, &now)));
    if (error) return std::nullopt;
    return counter;
  }
  return std::nullopt;
}

class X11PointerWatch : public PointerWatch {
 public:
  X11PointerWatch(Connection connection, Connection pacer, xcb_window_t root)
      : connection_(std::move(connection)), pacer_(std::move(pacer)), root_(root) {
    auto* c = connection_.get();
    const auto* shape = xcb_get_extension_data(c, &xcb_shape_id);
    has_shape_ = shape && shape->present;
    if (has_shape_) shape_notify_ = shape->first_event + XCB_SHAPE_NOTIFY;
    const auto* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (xi && xi->present) {
      Reply<xcb_input_xi_query_version_reply_t> version(
          xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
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
    if (xcb_connection_has_error(connection_.get()) || xcb_connection_has_error(pacer_.get()))
      return false;
    if (xi_opcode_ >= 0 && !select_raw_motion(true)) xi_opcode_ = -1;
    handler_ = std::move(on_move);
    try {
      thread_ = std::thread([this] { watch(); });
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
    // The position is read once when watching begins.
    if (on) report_anew_.store(true);
    wake_.wake();
  }

  void track_window(desktop::NativeHandle window) override {
    tracked_.store(static_cast<xcb_window_t>(window));
  }

  std::expected<PointerTarget, std::string> target(desktop::NativeHandle window) override {
    const auto id = static_cast<xcb_window_t>(window);
    if (watcher_thread_of == this && id != 0 && id == tracked_.load()) return tracked_target(id);
    auto result = read_target(send_target(id));
    handed_back();
    return result;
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
    handed_back();
    if (error) return std::unexpected(x11::describe_error(*error));
    // The ShapeNotify that follows says the same; until then the kept state
    // must not be the old one.
    if (watcher_thread_of == this && id == cache_.window && cache_.target)
      cache_.target->ignores_pointer = ignore;
    return {};
  }

 private:
  // The tracked window as last read, kept while the server reports no change
  // to it or to the windows it sits in. Touched by the watcher thread only.
  struct Cache {
    xcb_window_t window = 0;
    // The window and its ancestors below the root, in that order, each with
    // its changes selected.
    std::vector<xcb_window_t> chain;
    bool chain_current = false;  // false: select and read the ancestors again
    bool unwatchable = false;    // the ancestors could not be read: no keeping
    std::optional<PointerTarget> target;
  };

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

  // A round trip made off the watcher thread may have pulled the watcher's
  // events into xcb's queue, where its poll on the socket cannot see them.
  void handed_back() {
    if (watcher_thread_of != this) wake_.wake();
  }

  std::expected<PointerTarget, std::string> tracked_target(xcb_window_t window) {
    if (cache_.window != window) {
      unwatch(cache_);
      cache_ = Cache{};
      cache_.window = window;
    }
    if (!cache_.chain_current && !cache_.unwatchable) {
      cache_.target.reset();
      cache_.unwatchable = !watch_chain();
      cache_.chain_current = !cache_.unwatchable;
    }
    if (cache_.target) return *cache_.target;
    auto read = read_target(send_target(window));
    // Selected before the read, so whatever changes after it is reported.
    if (read && cache_.chain_current) cache_.target = *read;
    return read;
  }

  // Selects the changes of the tracked window and of every window it sits in
  // below the root: a frame that moves takes the window along without a word
  // to the window itself. Each window is selected before its parent is
  // asked, so a reparenting after the question is reported. False when the
  // tree cannot be read (the window is gone).
  bool watch_chain() {
    auto* c = connection_.get();
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    if (has_shape_) xcb_shape_select_input(c, cache_.window, 1);
    std::vector<xcb_window_t> chain;
    bool complete = false;
    for (xcb_window_t window = cache_.window; chain.size() < kMaxAncestors;) {
      xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
      chain.push_back(window);
      Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
      if (!tree) break;
      if (tree->parent == root_ || tree->parent == XCB_NONE) {
        complete = true;
        break;
      }
      window = tree->parent;
    }
    const uint32_t none = 0;
    for (xcb_window_t old : cache_.chain)
      if (std::find(chain.begin(), chain.end(), old) == chain.end())
        xcb_change_window_attributes(c, old, XCB_CW_EVENT_MASK, &none);
    cache_.chain = std::move(chain);
    return complete;
  }

  // Drops the selections made for a window no longer tracked.
  void unwatch(const Cache& cache) {
    if (cache.window == 0) return;
    auto* c = connection_.get();
    if (has_shape_) xcb_shape_select_input(c, cache.window, 0);
    const uint32_t none = 0;
    for (xcb_window_t window : cache.chain)
      xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &none);
  }

  bool in_chain(xcb_window_t window) const {
    return std::find(cache_.chain.begin(), cache_.chain.end(), window) != cache_.chain.end();
  }

  // One event from the event connection; true for raw motion. Errors of
  // unchecked requests (a window gone meanwhile) land here and are dropped.
  bool handle_event(const xcb_generic_event_t& event) {
    const uint8_t type = event.response_type & 0x7f;
    if (type == XCB_GE_GENERIC) {
      const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
      return generic.extension == xi_opcode_ && generic.event_type == XCB_INPUT_RAW_MOTION;
    }
    if (has_shape_ && type == shape_notify_) {
      const auto& notify = reinterpret_cast<const xcb_shape_notify_event_t&>(event);
      // Events queued before a read describe states up to the one it gave,
      // so applying them in order ends at the current state.
      if (notify.shape_kind == XCB_SHAPE_SK_INPUT && notify.affected_window == cache_.window &&
          cache_.target)
        cache_.target->ignores_pointer =
            notify.shaped && (notify.extents_width == 0 || notify.extents_height == 0);
      return false;
    }
    xcb_window_t changed = XCB_NONE;
    bool reparented = false;
    switch (type) {
      case XCB_CONFIGURE_NOTIFY:  // real, or a window manager's synthetic one
        changed = reinterpret_cast<const xcb_configure_notify_event_t&>(event).window;
        break;
      case XCB_GRAVITY_NOTIFY:
        changed = reinterpret_cast<const xcb_gravity_notify_event_t&>(event).window;
        break;
      case XCB_MAP_NOTIFY:
        changed = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
        break;
      case XCB_UNMAP_NOTIFY:
        changed = reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window;
        break;
      case XCB_REPARENT_NOTIFY:
        changed = reinterpret_cast<const xcb_reparent_notify_event_t&>(event).window;
        reparented = true;
        break;
      case XCB_DESTROY_NOTIFY:
        changed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event).window;
        reparented = true;
        break;
      default:
        return false;
    }
    if (changed == XCB_NONE || !in_chain(changed)) return false;
    cache_.target.reset();
    if (reparented) {
      cache_.chain_current = false;
      cache_.unwatchable = false;
    }
    return false;
  }

  // What has arrived on the event connection, the socket read until it is
  // empty (only xcb's queue when `read_socket` is false); true when raw
  // motion was among it. A read that stopped early could leave a window
  // change behind that the next move then misses.
  bool drain_events(bool read_socket) {
    auto* c = connection_.get();
    bool moved = false;
    // xcb_poll_for_event reads the socket whenever the queue is empty.
    auto next = [&] {
      return Reply<xcb_generic_event_t>(read_socket ? xcb_poll_for_event(c)
                                                    : xcb_poll_for_queued_event(c));
    };
    for (auto event = next(); event; event = next()) moved |= handle_event(*event);
    return moved;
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
    handed_back();
    return !error;
  }

  // Asks the pacer for the pointer position `count` times, each read but
  // the first held back by the server for a rest, and the first too unless
  // `first_at_once`; one write for all of them.
  void send_reads(int count, bool first_at_once) {
    auto* p = pacer_.get();
    const auto rest = wait_for(server_clock_.value_or(0), kRestMs);
    for (int i = 0; i < count; ++i) {
      if (server_clock_ && (i > 0 || !first_at_once)) xcb_sync_await(p, 1, &rest);
      in_flight_.push_back(xcb_query_pointer(p, root_).sequence);
    }
    xcb_flush(p);
  }

  // Reports the position when it has moved since the last report, or when
  // watching has begun anew; true when it has moved.
  bool report(int32_t x, int32_t y) {
    const bool moved = !has_last_ || x != last_x_ || y != last_y_;
    if (report_anew_.exchange(false) || moved) {
      has_last_ = true;
      last_x_ = x;
      last_y_ = y;
      handler_(x, y);
    }
    return moved;
  }

  // Takes every position read that has been answered and reports the latest;
  // nullopt when none has, else whether the pointer moves.
  std::optional<bool> take_answers() {
    auto* p = pacer_.get();
    Reply<xcb_query_pointer_reply_t> latest;
    bool answered = false;
    while (!in_flight_.empty()) {
      void* raw = nullptr;
      xcb_generic_error_t* raw_error = nullptr;
      if (!xcb_poll_for_reply(p, in_flight_.front(), &raw, &raw_error)) break;
      in_flight_.pop_front();
      answered = true;
      Reply<xcb_generic_error_t> error(raw_error);
      if (raw) latest.reset(static_cast<xcb_query_pointer_reply_t*>(raw));
    }
    // The pacer selects no events; anything queued there is an error.
    while (Reply<xcb_generic_event_t> stray{xcb_poll_for_queued_event(p)}) {
    }
    if (!answered) return std::nullopt;
    if (!latest || !watching_.load()) return false;
    return report(latest->root_x, latest->root_y);
  }

  void watch() {
    watcher_thread_of = this;
    auto* c = connection_.get();
    auto* p = pacer_.get();
    // Asked here, off the thread that builds the watcher at start-up: only
    // this thread paces reads.
    server_clock_ = server_clock(p);
    const bool polling = xi_opcode_ < 0;
    const int batch = server_clock_ ? kReadsPerWrite : 1;
    bool motion = false;   // raw motion not yet weighed by an answer
    bool resting = false;  // without SYNC: the next read waits for `rest_until`
    Clock::time_point rest_until{};
    while (!stop_.load()) {
      motion |= drain_events(true);
      if (xcb_connection_has_error(c) || xcb_connection_has_error(p)) return;
      const std::optional<bool> answer = take_answers();
      // Round trips the handler made may have queued events.
      if (answer) motion |= drain_events(false);
      const bool watching = watching_.load();
      if (!watching) motion = resting = false;
      if (answer && watching) {
        // Raw motion and the answer come over two connections, so the motion
        // of the last rest may not have arrived yet: a pointer that has moved
        // counts as moving still.
        const bool moving = *answer || motion || polling;
        motion = false;
        if (moving && server_clock_ && in_flight_.size() <= 1) {
          // Queued ahead on the server, which paces them on its own clock:
          // one write serves several reads.
          send_reads(batch, false);
        } else if (moving && !server_clock_ && in_flight_.empty()) {
          resting = true;
          rest_until = Clock::now() + std::chrono::milliseconds(kRestMs);
        }
      } else if (watching && in_flight_.empty() &&
                 (resting ? Clock::now() >= rest_until
                          : motion || polling || report_anew_.load())) {
        // The first move after a pause is read at once.
        send_reads(batch, true);
        motion = resting = false;
      }

      pollfd fds[2] = {{wake_.read_end(), POLLIN, 0}, {-1, POLLIN, 0}};
      int timeout = -1;
      if (!in_flight_.empty()) {
        fds[1].fd = xcb_get_file_descriptor(p);
      } else if (resting) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(rest_until - Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      } else {
        fds[1].fd = xcb_get_file_descriptor(c);
      }
      if (poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) wake_.drain();
    }
  }

  Connection connection_;  // events, window reads and input regions
  Connection pacer_;       // the position reads, held back by the server during a rest
  xcb_window_t root_;
  bool has_shape_ = false;
  uint8_t shape_notify_ = 0;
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
  std::optional<xcb_sync_counter_t> server_clock_;
  Cache cache_;
  std::deque<unsigned> in_flight_;  // position reads sent, oldest first
};

}  // namespace

std::shared_ptr<PointerWatch> x11_pointer_watch() {
  auto display = x11::connect_default();
  if (!display) return nullptr;
  auto pacer = x11::connect_default();
  if (!pacer) return nullptr;
  return std::make_shared<X11PointerWatch>(std::move(display->connection),
                                           std::move(pacer->connection), display->screen->root);
}

}  // namespace platform
