# X11 backends of the window services (capture exclusion record, pointer
# watcher with input regions, global hotkeys, synthetic pointer input), and
# their in-memory fakes for tests.
pkg_check_modules(LUMVO_XCB REQUIRED IMPORTED_TARGET xcb xcb-shape xcb-sync xcb-xinput xcb-xtest)
pkg_check_modules(LUMVO_GDK_X11 REQUIRED IMPORTED_TARGET gdk-3.0 gdk-x11-3.0 x11)

add_library(lumvo_platform_x11 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/display_affinity_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pointer_watch_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkeys_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input_x11.cpp)
target_link_libraries(lumvo_platform_x11
  PUBLIC lumvo_options Threads::Threads
  PRIVATE PkgConfig::LUMVO_XCB PkgConfig::LUMVO_GDK_X11)

add_library(lumvo_platform_fake_window INTERFACE)
target_link_libraries(lumvo_platform_fake_window INTERFACE lumvo_options)
