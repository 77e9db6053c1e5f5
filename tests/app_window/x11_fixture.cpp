/*
 * Helpers for tests that drive a real X server. XClient opens its own connection and creates
 * windows that it tracks and destroys on teardown. It injects pointer, button and key input
 * through XTEST, and reads back geometry, input shape and properties. Most requests that change
 * state end in sync(), a round trip, so the server has applied them before the test reads
 * anything. wait_until polls a predicate, optionally pumping a loop, until a timeout; gdk_ready
 * initializes GDK on its X11 backend once per process.
 */
#include "x11_fixture.h"

#include <gdk/gdk.h>
#include <poll.h>
#include <xcb/shape.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/linux/xcb_util.h"

namespace app::testing {

// The lambda runs only on the first call; a failed init is cached and never retried.
bool gdk_ready() {
  static const bool ready = [] {
    gdk_set_allowed_backends("x11");
    return gdk_init_check(nullptr, nullptr) != FALSE;
  }();
  return ready;
}

// Order per pass: pump, test, check the deadline, sleep 2 ms. done is therefore tried at least
// once even with a zero timeout, and once more after the last sleep.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                const std::function<void()>& pump) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pump) pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

XClient::XClient() {
  // Without DISPLAY, or when the connection fails, connection_ is never assigned; the destructor
  // checks it before tearing anything down.
  if (!std::getenv("DISPLAY")) return;
  auto display = platform::x11::connect_default();
  if (!display) return;
  connection_ = display->connection.release();  // disconnected by the destructor
  root_ = display->screen->root;
  wait_for_window_manager();
}

void XClient::wait_for_window_manager() {
  // A window manager that is still starting grabs the server and the
  // pointer now and then; give it a moment to announce itself.
  static const char kCheck[] = "_NET_SUPPORTING_WM_CHECK";
  // The result is ignored: after 3 s the tests go on, with or without a window manager.
  wait_until([&] { return has_property(root_, kCheck); }, std::chrono::seconds(3));
}

bool XClient::has_property(xcb_window_t window, const char* name) {
  // only_if_exists is 1, so a missing atom is not created. No window can then carry that property,
  // and the answer is false.
  auto* atom = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t id = atom ? atom->atom : XCB_NONE;
  std::free(atom);
  if (id == XCB_NONE) return false;
  auto* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, id, XCB_ATOM_ANY, 0, 1), nullptr);
  // A reply whose type is XCB_NONE means the property is absent; one 32-bit unit is read only to
  // learn the type.
  const bool present = reply && reply->type != XCB_NONE;
  std::free(reply);
  return present;
}

XClient::~XClient() {
  if (!connection_) return;
  // Windows removed by destroy_window are no longer in windows_. The flush makes sure the destroy
  // requests are sent before the disconnect.
  for (auto window : windows_) xcb_destroy_window(connection_, window);
  xcb_flush(connection_);
  xcb_disconnect(connection_);
}

xcb_window_t XClient::create_window(int16_t x, int16_t y, uint16_t width, uint16_t height,
                                    bool override_redirect, uint32_t event_mask) {
  auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  xcb_window_t window = xcb_generate_id(connection_);
  // X takes the value list in ascending bit order of the mask: back pixel, override-redirect,
  // event mask. StructureNotify is always added to whatever the caller asked for.
  const uint32_t values[] = {screen->white_pixel, override_redirect ? 1u : 0u,
                             event_mask | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, x, y, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  windows_.push_back(window);
  xcb_map_window(connection_, window);
  if (!override_redirect) {
    // Ask the window manager to keep it where it was asked for, on top.
    const uint32_t position[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                 XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_STACK_MODE,
                         position);
  }
  xcb_flush(connection_);
  // Mapped and viewable before anyone points at it.
  wait_until([&] {
    auto* attrs = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    return viewable;
  });
  // Discards the map and configure events caused by creation, so a later wait_event sees only what
  // follows.
  drain_events();
  return window;
}

// The child is created unmapped at (0, 0), 10x10, and is not put in windows_. The server destroys
// it together with its parent.
xcb_window_t XClient::create_child(xcb_window_t parent) {
  auto screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  xcb_window_t window = xcb_generate_id(connection_);
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  sync();
  return window;
}

void XClient::destroy_window(xcb_window_t window) {
  xcb_destroy_window(connection_, window);
  // Dropped from windows_ so the destructor does not destroy the same ID again.
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  sync();
}

void XClient::sync() {
  // GetInputFocus is answered only after every earlier request is processed; the reply itself is
  // thrown away.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XClient::move_pointer(int16_t x, int16_t y) {
  // A detail of 0 makes XTEST treat (x, y) as absolute coordinates on root_. Only a flush follows,
  // no round trip.
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
  xcb_flush(connection_);
}

void XClient::button(uint8_t button, bool press) {
  // The press or release happens wherever the pointer currently is.
  xcb_test_fake_input(connection_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, button,
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_);
}

// Scans the whole keyboard mapping for the first keycode with the keysym in any column. Returns 0
// when nothing matches or the mapping cannot be read.
uint8_t XClient::keycode(uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  const uint8_t first = setup->min_keycode;
  const uint8_t count = setup->max_keycode - setup->min_keycode + 1;
  auto* map = xcb_get_keyboard_mapping_reply(
      connection_, xcb_get_keyboard_mapping(connection_, first, count), nullptr);
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  uint8_t found = 0;
  for (int i = 0; i < count && !found; ++i)
    for (int j = 0; j < map->keysyms_per_keycode; ++j)
      if (syms[i * map->keysyms_per_keycode + j] == keysym) {
        found = static_cast<uint8_t>(first + i);
        break;
      }
  std::free(map);
  return found;
}

void XClient::key(uint32_t keysym, bool press) {
  xcb_test_fake_input(connection_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(keysym),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(connection_);
}

std::unique_ptr<xcb_generic_event_t, void (*)(void*)> XClient::wait_event(
    std::vector<uint8_t> types, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // response_type & 0x7f clears the bit that marks a sent event. Events of unwanted types are
    // freed and lost, not queued for a later call.
    while (auto* event = xcb_poll_for_event(connection_)) {
      const uint8_t type = event->response_type & 0x7f;
      if (std::find(types.begin(), types.end(), type) != types.end()) return {event, &std::free};
      std::free(event);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout the pointer is empty, but it still carries std::free as its deleter.
    if (left.count() <= 0) return {nullptr, &std::free};
    pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // Each wait lasts at most 50 ms, so the deadline is checked again even if the fd never becomes
    // readable.
    poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
  }
}

void XClient::drain_events() {
  // The round trip comes first, so events caused by earlier requests have arrived before they are
  // discarded.
  sync();
  while (auto* event = xcb_poll_for_event(connection_)) std::free(event);
}

// Climbs parents until the next one is the root and returns the window just below it, such as a
// window manager's frame. If a query fails, the window reached so far is returned.
xcb_window_t XClient::top_level(xcb_window_t window) {
  for (;;) {
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
    if (!tree) return window;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    if (parent == root_ || parent == XCB_NONE) return window;
    window = parent;
  }
}

// Descends from the root through the child that contains the pointer, down to the deepest such
// window.
xcb_window_t XClient::window_under_pointer() {
  xcb_window_t window = root_;
  for (;;) {
    auto* pointer =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, window), nullptr);
    if (!pointer) return window;
    const xcb_window_t child = pointer->child;
    std::free(pointer);
    if (child == XCB_NONE) return window;
    window = child;
  }
}

int XClient::input_rectangles(xcb_window_t window) {
  auto* reply = xcb_shape_get_rectangles_reply(
      connection_, xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_INPUT), nullptr);
  // -1 means the query failed, while 0 means an empty input shape, through which every click
  // passes.
  if (!reply) return -1;
  const int count = static_cast<int>(reply->rectangles_len);
  std::free(reply);
  return count;
}

void XClient::set_input_empty(xcb_window_t window, bool empty) {
  // Setting zero rectangles leaves no input area. Setting a None mask removes the input shape, so
  // the whole window takes input again.
  if (empty)
    xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                         XCB_CLIP_ORDERING_UNSORTED, window, 0, 0, 0, nullptr);
  else
    xcb_shape_mask(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, window, 0, 0,
                   XCB_PIXMAP_NONE);
  sync();
}

void XClient::configure(xcb_window_t window, int16_t x, int16_t y, uint16_t width,
                        uint16_t height) {
  uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
  std::vector<uint32_t> values{static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
  // A zero width or height means move only. Width and height follow X and Y to keep the values in
  // mask bit order.
  if (width > 0 && height > 0) {
    mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    values.insert(values.end(), {width, height});
  }
  xcb_configure_window(connection_, window, mask, values.data());
  sync();
}

// Returns {left, top, right, bottom} in root coordinates, or nullopt if either query fails. For
// example, a borderless 400x300 window at (600, 200) gives {600, 200, 1000, 500}.
std::optional<std::array<int32_t, 4>> XClient::screen_rect(xcb_window_t window) {
  auto* geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
  auto* origin = xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
  std::optional<std::array<int32_t, 4>> rect;
  if (geometry && origin) {
    const int32_t outer_width = geometry->width + 2 * geometry->border_width;
    const int32_t outer_height = geometry->height + 2 * geometry->border_width;
    rect = std::array<int32_t, 4>{origin->dst_x, origin->dst_y, origin->dst_x + outer_width,
                                  origin->dst_y + outer_height};
  }
  std::free(geometry);
  std::free(origin);
  return rect;
}

xcb_atom_t XClient::atom(const char* name) {
  return platform::x11::intern_atom(connection_, name);
}

void XClient::set_cardinal_property(xcb_window_t window, const char* name,
                                    std::optional<uint32_t> value) {
  // The value is written as a single 32-bit CARDINAL that replaces any old one; an empty value
  // deletes the property.
  if (value)
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, atom(name), XCB_ATOM_CARDINAL,
                        32, 1, &*value);
  else
    xcb_delete_property(connection_, window, atom(name));
  sync();
}

void XClient::reparent(xcb_window_t window, xcb_window_t parent) {
  // The window is placed at (0, 0) inside its new parent.
  xcb_reparent_window(connection_, window, parent, 0, 0);
  sync();
}

std::optional<uint32_t> XClient::cardinal_property(xcb_window_t window, const char* name) {
  auto* atom = xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 1, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  // A name never interned means no window has the property, so nullopt is returned without
  // creating the atom.
  if (!atom || atom->atom == XCB_NONE) {
    std::free(atom);
    return std::nullopt;
  }
  auto* reply = xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1),
      nullptr);
  std::free(atom);
  std::optional<uint32_t> value;
  // xcb_get_property_value_length counts bytes, so at least 4 are needed for one 32-bit value; any
  // other type gives nullopt.
  if (reply && reply->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(reply) >= 4)
    value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return value;
}

}  // namespace app::testing
