# Credential stores: the Secret Service backend and the in-memory fake for
# unit tests (the shared limit checks live in credential_store.h).
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)

add_library(lumvo_platform_secret STATIC ${CMAKE_CURRENT_LIST_DIR}/credential_store_secret.cpp)
target_link_libraries(lumvo_platform_secret PUBLIC lumvo_options lumvo_base PRIVATE PkgConfig::LIBSECRET)

add_library(lumvo_platform_fake_credentials STATIC ${CMAKE_CURRENT_LIST_DIR}/credential_store_fake.cpp)
target_link_libraries(lumvo_platform_fake_credentials PUBLIC lumvo_options lumvo_base)
