# Screen reading backends: X11 monitors and root-window copies (with what lies
# behind the program's own windows composed from the others' contents),
# Tesseract text recognition; the in-memory fakes for tests are header-only.
pkg_check_modules(LUMVO_SCREEN_XCB REQUIRED IMPORTED_TARGET
  xcb xcb-randr xcb-shm xcb-composite xcb-render xcb-xfixes xcb-damage xcb-shape)
pkg_check_modules(LUMVO_TESSERACT REQUIRED IMPORTED_TARGET tesseract)
# Tesseract runs on OpenMP; the engine limits its sections through the runtime's API.
find_package(OpenMP REQUIRED COMPONENTS CXX)

add_library(lumvo_platform_screen STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screen_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/behind_windows_x11.cpp)
target_link_libraries(lumvo_platform_screen PUBLIC lumvo_options PRIVATE PkgConfig::LUMVO_SCREEN_XCB)

add_library(lumvo_platform_ocr STATIC ${CMAKE_CURRENT_LIST_DIR}/ocr_tesseract.cpp)
target_link_libraries(lumvo_platform_ocr PUBLIC lumvo_options PRIVATE PkgConfig::LUMVO_TESSERACT
                                                                      OpenMP::OpenMP_CXX)

add_library(lumvo_platform_fake_screen INTERFACE)
target_link_libraries(lumvo_platform_fake_screen INTERFACE lumvo_options)
