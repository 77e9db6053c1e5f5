# Toolkit-free logic of the framework's plugins: the key-value store, the
# window-state file and the opener's link rule.
add_library(lumvo_desktop_plugins STATIC
  ${CMAKE_CURRENT_LIST_DIR}/plugins/plugin_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/key_value_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/link_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/window_state_file.cpp)
target_link_libraries(lumvo_desktop_plugins PUBLIC lumvo_options lumvo_base lumvo_platform_core Threads::Threads)
