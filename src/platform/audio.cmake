# Loopback capture of the default output device through the sound server.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)

add_library(lumvo_platform_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/loopback_audio_pulse.cpp)
target_link_libraries(lumvo_platform_audio PUBLIC lumvo_options PRIVATE PkgConfig::LIBPULSE)
