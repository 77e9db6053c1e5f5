// Capture exclusion on X11. The X server cannot keep a window out of screen
// copies, so the affinity is recorded where every reader can see it: as a
// CARDINAL property of the window, written and read over our own XCB
// connection (errors come back per request, never through a process-wide
// handler that the toolkit owns).

#include <xcb/xcb.h>

#include <fmt/format.h>
#include <cstdlib>
#include <memory>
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
    xcb_connection_t* c = connection_.get();
    std::vector<xcb_void_cookie_t> written;
    for_each_level(static_cast<xcb_window_t>(window), [&](const std::vector<xcb_window_t>& level) {
      for (xcb_window_t w : level)
        written.push_back(xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, w, property_,
                                                      XCB_ATOM_CARDINAL, 32, 1, &value));
    });
    // Answered by now (they went before the last tree's reply): no more waits.
    for (size_t i = 1; i < written.size(); ++i)
      Reply<xcb_generic_error_t> ignored(xcb_request_check(c, written[i]));
    Reply<xcb_generic_error_t> error(xcb_request_check(c, written.front()));
    if (error) return std::unexpected(x11::describe_error(*error));
    return {};
  }

  // Any client of the server can copy any window.
  bool excludes_from_capture() const override { return false; }

 private:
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
