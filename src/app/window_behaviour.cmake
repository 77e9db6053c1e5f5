# Window behaviour of the overlay: capture protection, click-through with its
# drag strip, the window commands and the global hotkeys, and the history's
# checkpoints that quitting ends with.
add_library(lumvo_app_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capture_protection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/click_through.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_checkpoint.cpp)
target_link_libraries(lumvo_app_window
  PUBLIC lumvo_desktop_core lumvo_platform_core lumvo_db lumvo_options
  Threads::Threads)
