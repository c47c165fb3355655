# GoogleTest from Debian's sources, built with whichever toolchain is active.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
else()
  message(FATAL_ERROR "GoogleTest sources not found in /usr/src/googletest (run scripts/setup.sh)")
endif()

# The zone that tests of local time run in: one with daylight saving and away from UTC, so
# that a time left in UTC or converted by the wrong day's rules shows, whatever the zone of
# the machine. A Windows program cannot set its own zone; Wine takes it from TZ.
set(ALTROVO_TEST_TZ "CET-1CEST,M3.5.0,M10.5.0/3")

# altrovo_add_test(<name> SOURCES ... LIBS ... [GUI] [WINDOWS_ONLY] [LOCAL_TIME])
# Natively every test case is its own CTest entry; under Wine each program is one
# entry, because starting Wine per case would cost more than the tests themselves.
# GUI tests make windows: they carry the label "gui" and run under xvfb-run.
# LOCAL_TIME tests run with TZ set to ALTROVO_TEST_TZ.
function(altrovo_add_test name)
  cmake_parse_arguments(T "GUI;WINDOWS_ONLY;LOCAL_TIME" "" "SOURCES;LIBS" ${ARGN})
  set(env)
  if(T_LOCAL_TIME)
    set(env ENVIRONMENT "TZ=${ALTROVO_TEST_TZ}")
  endif()
  if(T_WINDOWS_ONLY AND NOT WIN32)
    return()
  endif()
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    if(T_GUI)
      add_test(NAME ${name} COMMAND ${ALTROVO_WINE_RUN} --gui $<TARGET_FILE:${name}>)
      set_tests_properties(${name} PROPERTIES LABELS "gui;wine" ${env})
    else()
      add_test(NAME ${name} COMMAND ${ALTROVO_WINE_RUN} $<TARGET_FILE:${name}>)
      set_tests_properties(${name} PROPERTIES LABELS "wine" ${env})
    endif()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "native" ${env})
  endif()
endfunction()
