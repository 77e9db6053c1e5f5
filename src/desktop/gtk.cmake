# The GTK 3 / WebKitGTK 4.1 backend of the framework (X11).
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET GLOBAL gtk+-3.0 gdk-x11-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-4.1)
pkg_check_modules(GTK_XEXT REQUIRED IMPORTED_TARGET x11 xext)
pkg_check_modules(XLIB REQUIRED IMPORTED_TARGET GLOBAL x11 xrandr)
find_package(Boost 1.81 REQUIRED CONFIG)
add_library(lumvo_desktop_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gtk/caret_blink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk/gtk_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk/web_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk/operations.cpp)
target_link_libraries(lumvo_desktop_gtk PUBLIC lumvo_desktop_core lumvo_desktop_plugins PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::GTK_XEXT PkgConfig::XLIB Boost::headers Threads::Threads)
