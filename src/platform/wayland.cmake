# Wayland sessions: the session check and the portal backends (screen copies,
# global hotkeys) over GDBus.
pkg_check_modules(LUMVO_PORTAL REQUIRED IMPORTED_TARGET gio-2.0 gdk-pixbuf-2.0 xcb xcb-randr)

add_library(lumvo_platform_wayland STATIC
  ${CMAKE_CURRENT_LIST_DIR}/wayland/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wayland/session_backends.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wayland/portal_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wayland/portal_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wayland/portal_hotkeys.cpp)
target_link_libraries(lumvo_platform_wayland
  PUBLIC lumvo_options PkgConfig::LUMVO_PORTAL)
