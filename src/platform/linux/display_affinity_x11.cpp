// Capture exclusion on X11. The X server cannot keep a window out of screen
// copies, so the affinity is recorded where every reader can see it: as a
// CARDINAL property of the window, written and read over our own XCB
// connection (errors come back per request, never through a process-wide
// handler that the toolkit owns).
//
// The protection keeper asks for the same value every 300 ms. Nothing but a
// new window below, a window moved in, or another client's change of the
// property can undo it, and the server reports each of those on the windows
// it was set on: so a tree is walked and written again only after such a
// report, and a re-application that would change nothing sends nothing. The
// reports arrive on the connection's descriptor, so the keeper can sleep
// until one does.

#include <xcb/xcb.h>

#include <fmt/format.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/linux/backends.h"
#include "platform/linux/xcb_util.h"

namespace platform {
namespace {

using x11::Connection;
using x11::Reply;

class X11DisplayAffinity : public DisplayAffinity {
 public:
  X11DisplayAffinity(Connection connection, xcb_atom_t property)
      : connection_(std::move(connection)), property_(property) {}

  std::expected<void, std::string> set(desktop::NativeHandle window, uint32_t value) override {
    if (auto broken = check_connection(); !broken) return broken;
    {
      std::lock_guard lock(mutex_);
      mark_changed(static_cast<xcb_window_t>(window));
    }
    auto cookie = xcb_change_property_checked(connection_.get(), XCB_PROP_MODE_REPLACE,
                                              static_cast<xcb_window_t>(window), property_,
                                              XCB_ATOM_CARDINAL, 32, 1, &value);
    Reply<xcb_generic_error_t> error(xcb_request_check(connection_.get(), cookie));
    if (error) return std::unexpected(x11::describe_error(*error));
    return {};
  }

  std::expected<uint32_t, std::string> get(desktop::NativeHandle window) override {
    if (auto broken = check_connection(); !broken) return std::unexpected(broken.error());
    auto cookie = xcb_get_property(connection_.get(), 0, static_cast<xcb_window_t>(window),
                                   property_, XCB_ATOM_CARDINAL, 0, 1);
    xcb_generic_error_t* raw_error = nullptr;
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_.get(), cookie, &raw_error));
    Reply<xcb_generic_error_t> error(raw_error);
    if (error) return std::unexpected(x11::describe_error(*error));
    if (!reply) return std::unexpected(std::string("the X server closed the connection"));
    // A window that was never given an affinity has none.
    if (reply->type == XCB_NONE) return kAffinityNone;
    if (reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
      return std::unexpected(
          fmt::format("{} of window 0x{:x} is malformed", kAffinityProperty, window));
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
  }

  std::vector<desktop::NativeHandle> children(desktop::NativeHandle window) override {
    std::vector<desktop::NativeHandle> found;
    bool top = true;  // the window itself is no descendant
    for_each_level(static_cast<xcb_window_t>(window), [&](const std::vector<xcb_window_t>& level) {
      if (!top) found.insert(found.end(), level.begin(), level.end());
      top = false;
    });
    return found;
  }

  std::expected<void, std::string> set_with_descendants(desktop::NativeHandle window,
                                                        uint32_t value) override {
    if (auto broken = check_connection(); !broken) return broken;
    const auto top = static_cast<xcb_window_t>(window);
    std::lock_guard lock(mutex_);
    read_reports(xcb_poll_for_event);
    if (auto tree = trees_.find(top);
        tree != trees_.end() && tree->second.settled && tree->second.value == value)
      return {};
    return write_tree(top, value);
  }

  std::optional<int> change_reports() override {
    return xcb_get_file_descriptor(connection_.get());
  }

  bool reapplication_due() override {
    if (!check_connection()) return true;
    std::lock_guard lock(mutex_);
    read_reports(xcb_poll_for_event);
    for (const auto& [top, tree] : trees_)
      if (!tree.settled) return true;
    return false;
  }

  // Any client of the server can copy any window.
  bool excludes_from_capture() const override { return false; }

 private:
  // A window and everything below it as last written, with the value.
  struct Tree {
    uint32_t value = 0;
    std::vector<xcb_window_t> windows;
    // Nothing reported since that could have undone it.
    bool settled = false;
  };

  // Writes `value` on the tree, each window told to report to us first what
  // could undo it (a window created or moved in below it, its property
  // changed; the top also its own end), so that nothing happening after the
  // tree's queries goes unseen.
  std::expected<void, std::string> write_tree(xcb_window_t top, uint32_t value) {
    xcb_connection_t* c = connection_.get();
    struct Written {
      xcb_window_t window;
      xcb_void_cookie_t cookie;
    };
    std::vector<Written> written;
    for_each_level(top, [&](const std::vector<xcb_window_t>& level) {
      for (xcb_window_t w : level) {
        uint32_t reports = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (w == top) reports |= XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &reports);
        written.push_back({w, xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, property_,
                                                          XCB_ATOM_CARDINAL, 32, 1, &value)});
      }
    });
    Tree& tree = trees_[top];
    for (xcb_window_t w : tree.windows)
      if (auto it = tree_of_.find(w); it != tree_of_.end() && it->second == top) tree_of_.erase(it);
    tree = Tree{value, {}, true};
    // Answered by now (they went before the last tree's reply): no more waits.
    std::expected<void, std::string> outcome;
    for (const Written& w : written) {
      Reply<xcb_generic_error_t> error(xcb_request_check(c, w.cookie));
      if (error) {
        // A descendant gone meanwhile is no error.
        if (w.window == top) outcome = std::unexpected(x11::describe_error(*error));
        continue;
      }
      tree.windows.push_back(w.window);
      tree_of_[w.window] = top;
      ++own_writes_[w.window];
    }
    if (!outcome) forget(top);
    // The reports our own writes caused came in with the replies.
    read_reports(xcb_poll_for_queued_event);
    return outcome;
  }

  void read_reports(xcb_generic_event_t* (*next)(xcb_connection_t*)) {
    while (Reply<xcb_generic_event_t> event{next(connection_.get())}) note(*event);
  }

  void note(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (e.atom != property_) return;
        // One report comes back for each of our own writes.
        if (auto own = own_writes_.find(e.window); own != own_writes_.end()) {
          if (--own->second == 0) own_writes_.erase(own);
          return;
        }
        mark_changed(e.window);
        return;
      }
      case XCB_CREATE_NOTIFY:
        mark_changed(reinterpret_cast<const xcb_create_notify_event_t&>(event).parent);
        return;
      case XCB_REPARENT_NOTIFY:
        mark_changed(reinterpret_cast<const xcb_reparent_notify_event_t&>(event).event);
        return;
      case XCB_DESTROY_NOTIFY: {
        // Nothing left to keep there; a top asked for again answers with the
        // server's error.
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (trees_.contains(e.window)) forget(e.window);
        tree_of_.erase(e.window);
        own_writes_.erase(e.window);
        return;
      }
      default:
        return;  // moves, maps, errors of the unchecked event-mask requests
    }
  }

  void mark_changed(xcb_window_t window) {
    if (auto it = tree_of_.find(window); it != tree_of_.end())
      if (auto tree = trees_.find(it->second); tree != trees_.end()) tree->second.settled = false;
  }

  void forget(xcb_window_t top) {
    if (auto tree = trees_.find(top); tree != trees_.end()) {
      for (xcb_window_t w : tree->second.windows) tree_of_.erase(w);
      trees_.erase(tree);
    }
  }

  // Calls `each_level` with the window, then its children, then theirs, and
  // so on: what it asks of a level goes out with that level's tree queries,
  // so the whole tree takes one round trip a level, not one a window. A
  // window gone meanwhile has nothing below it.
  template <class EachLevel>
  void for_each_level(xcb_window_t window, EachLevel each_level) {
    xcb_connection_t* c = connection_.get();
    std::vector<xcb_window_t> level{window};
    while (!level.empty()) {
      each_level(level);
      std::vector<xcb_query_tree_cookie_t> trees;
      for (xcb_window_t w : level) trees.push_back(xcb_query_tree(c, w));
      std::vector<xcb_window_t> next;
      for (auto cookie : trees) {
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, cookie, nullptr));
        if (!tree) continue;
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        next.insert(next.end(), kids, kids + xcb_query_tree_children_length(tree.get()));
      }
      level = std::move(next);
    }
  }

  std::expected<void, std::string> check_connection() const {
    if (xcb_connection_has_error(connection_.get()))
      return std::unexpected(std::string("the connection to the X server is broken"));
    return {};
  }

  Connection connection_;
  xcb_atom_t property_;
  std::mutex mutex_;  // the bookkeeping below; the connection is thread-safe itself
  std::unordered_map<xcb_window_t, Tree> trees_;            // by top window
  std::unordered_map<xcb_window_t, xcb_window_t> tree_of_;  // window -> its tree's top
  std::unordered_map<xcb_window_t, uint32_t> own_writes_;   // reports still to come back
};

}  // namespace

std::shared_ptr<DisplayAffinity> x11_display_affinity() {
  Connection connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return nullptr;
  xcb_atom_t property = x11::intern_atom(connection.get(), kAffinityProperty);
  if (property == XCB_NONE) return nullptr;
  return std::make_shared<X11DisplayAffinity>(std::move(connection), property);
}

}  // namespace platform
