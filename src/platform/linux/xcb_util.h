#pragma once
// What every X11 backend needs from xcb: owning pointers for connections and
// replies, the default display with its screen, atoms by name, and an X error
// as text.

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace platform::x11 {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;
using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

struct Display {
  Connection connection;
  xcb_screen_t* screen;  // owned by the connection's setup data
  int number = 0;        // of that screen
};

// A connection of its own to the display named by DISPLAY; nullopt when none
// can be opened.
inline std::optional<Display> connect_default() {
  int screen_number = 0;
  Connection connection(xcb_connect(nullptr, &screen_number), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get())) return std::nullopt;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) return std::nullopt;
  xcb_screen_t* screen = screens.data;
  return Display{std::move(connection), screen, screen_number};
}

// The atom named `name`, made when the server has none yet; XCB_NONE when
// the server does not answer.
inline xcb_atom_t intern_atom(xcb_connection_t* c, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : XCB_NONE;
}

// "X error 3 (BadWindow) for window 0x…".
inline std::string describe_error(const xcb_generic_error_t& error) {
  const char* name = "error";
  switch (error.error_code) {
    case XCB_WINDOW:
      name = "BadWindow";
      break;
    case XCB_MATCH:
      name = "BadMatch";
      break;
    case XCB_VALUE:
      name = "BadValue";
      break;
    case XCB_ACCESS:
      name = "BadAccess";
      break;
    case XCB_ALLOC:
      name = "BadAlloc";
      break;
    case XCB_ATOM:
      name = "BadAtom";
      break;
  }
  return fmt::format("X error {} ({}) for window 0x{:x}", error.error_code, name,
                     error.resource_id);
}

}  // namespace platform::x11
