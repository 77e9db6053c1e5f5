# lumvo_add_gtest(<name> SOURCES <files…> LIBS <targets…> [LABELS <labels…>])
# One GoogleTest binary whose cases are registered with CTest one by one.
include(GoogleTest)
function(lumvo_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE lumvo_options lumvo_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main ${T_LIBS})
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  set(props LABELS "${labels}" TIMEOUT 300)
  # Tests on the shared X server (one pointer, one set of key grabs) take
  # turns; sound tests share the one PulseAudio server the same way.
  if("x11" IN_LIST labels)
    list(APPEND props RESOURCE_LOCK x_display)
  endif()
  if("sound" IN_LIST labels)
    list(APPEND props RESOURCE_LOCK sound_server)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
endfunction()
