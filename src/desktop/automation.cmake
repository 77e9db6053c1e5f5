# Under --automation only: the web process extension that lets a test or a
# benchmark collect a page's JavaScript heap (gtk/automation_extension.cpp).
if(LUMVO_AUTOMATION)
  pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET GLOBAL webkit2gtk-web-extension-4.1)
  add_library(lumvo_automation_extension MODULE ${CMAKE_CURRENT_LIST_DIR}/gtk/automation_extension.cpp)
  target_compile_options(lumvo_automation_extension PRIVATE -Wall -Wextra)
  target_link_libraries(lumvo_automation_extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
  set_target_properties(lumvo_automation_extension PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/web-extensions)
endif()
