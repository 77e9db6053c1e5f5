# The framework's updater: release manifests, minisign checks and the
# in-place install of the release executable.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
add_library(lumvo_updater STATIC
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_base64.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_fetch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_install.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_semver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_staged_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/plugins/updater_url_rule.cpp)
target_link_libraries(lumvo_updater PUBLIC lumvo_options lumvo_desktop_core
                                    PRIVATE lumvo_net OpenSSL::Crypto)
lumvo_service_overrides(lumvo_updater ${LUMVO_SERVICE_OVERRIDES})
