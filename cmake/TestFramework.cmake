# GoogleTest from Debian's sources, built with whichever toolchain is active.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
else()
  message(FATAL_ERROR "GoogleTest sources not found in /usr/src/googletest (run scripts/setup.sh)")
endif()

# Every test program's main is ours: GoogleTest's main library (GTest::gtest_main, which
# every test program links) is built from our main in place of its own. It starts
# GoogleTest as that did and adds a watch over each case (testmain/CaseWatch.h): a case
# that runs longer than ALTROVO_TEST_CASE_LIMIT seconds (default 240, well below the
# runner's time-out) ends the program with its name on the standard error, where the
# runner's time-out would end it without a word.
set_property(TARGET gtest_main PROPERTY SOURCES ${CMAKE_CURRENT_LIST_DIR}/testmain/TestMain.cpp
                                                ${CMAKE_CURRENT_LIST_DIR}/testmain/CaseWatch.cpp)
if(ALTROVO_WERROR)
  target_compile_options(gtest_main PRIVATE -Werror)
endif()
# The watch's own check: a program whose cases each take most of the limit and whose last
# case hangs, run with a limit of a few seconds, must fail naming the hung case only.
add_executable(case_watch_check ${CMAKE_CURRENT_LIST_DIR}/testmain/CaseWatchCheck.cpp)
target_link_libraries(case_watch_check PRIVATE GTest::gtest_main)
set(_watch_launcher)
set(_watch_label native)
if(WIN32)
  set(_watch_launcher ${ALTROVO_WINE_RUN})
  set(_watch_label wine)
endif()
add_test(NAME CaseWatchNamesAHungCase
         COMMAND ${CMAKE_COMMAND} -DLAUNCHER=${_watch_launcher} -DPROGRAM=$<TARGET_FILE:case_watch_check>
                 -P ${CMAKE_CURRENT_LIST_DIR}/testmain/CaseWatchCheck.cmake)
set_tests_properties(CaseWatchNamesAHungCase PROPERTIES LABELS ${_watch_label} TIMEOUT 120)

# The zone that tests of local time run in: one with daylight saving and away from UTC, so
# that a time left in UTC or converted by the wrong day's rules shows, whatever the zone of
# the machine. A Windows program cannot set its own zone; Wine takes it from TZ.
set(ALTROVO_TEST_TZ "CET-1CEST,M3.5.0,M10.5.0/3")
set(ALTROVO_TEST_SHARDS 3 CACHE STRING "Native CTest entries per test program")

# The CTest entries name/0 .. name/(count - 1), each running every count-th case of the
# program through GoogleTest's sharding (the command after the label and the local-time
# flag).
function(_altrovo_add_shards name count label localTime)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    add_test(NAME ${name}/${i} COMMAND ${ARGN})
    set(shard_env "GTEST_TOTAL_SHARDS=${count};GTEST_SHARD_INDEX=${i}")
    if(localTime)
      list(APPEND shard_env "TZ=${ALTROVO_TEST_TZ}")
    endif()
    set_tests_properties(${name}/${i} PROPERTIES LABELS ${label} ENVIRONMENT "${shard_env}")
  endforeach()
endfunction()

# altrovo_add_test(<name> SOURCES ... LIBS ... [GUI] [WINDOWS_ONLY] [LOCAL_TIME] [SHARDS n] [WINE_SHARDS n]
#                  [COST s] [WINE_COST s])
# Natively each program runs as a few shards (CTest entries that each run every n-th of
# its cases, through GoogleTest's sharding): a sanitized program takes about a second to
# start, which for a process per case cost more than the cases themselves, while a whole
# program in one process would leave the other cores idle. Under Wine each program is
# one entry, because starting Wine per shard would cost more than the tests themselves;
# WINE_SHARDS splits a program whose cases together take minutes under Wine (many
# processes of its own, each a Wine start) into that many entries all the same, so that no
# entry nears its time-out on a loaded machine.
# SHARDS sets a program's native shard count (default ALTROVO_TEST_SHARDS).
# COST and WINE_COST are about the seconds each native or Wine entry of a long program takes.
# CTest starts the costliest entries first, but a fresh build folder has no timings of its
# own yet: without a cost the long programs that come last in the list would start last,
# and the other cores would wait idle at the end of the run while they finish.
# GUI tests make windows: they carry the label "gui" and run under xvfb-run.
# LOCAL_TIME tests run with TZ set to ALTROVO_TEST_TZ.
function(altrovo_add_test name)
  cmake_parse_arguments(T "GUI;WINDOWS_ONLY;LOCAL_TIME" "SHARDS;WINE_SHARDS;COST;WINE_COST" "SOURCES;LIBS" ${ARGN})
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
  set_target_properties(${name} PROPERTIES ALTROVO_TEST_PROGRAM ON)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(WIN32)
    if(T_GUI)
      add_test(NAME ${name} COMMAND ${ALTROVO_WINE_RUN} --gui $<TARGET_FILE:${name}>)
      # Programs that make windows take turns on the one display: a window of one
      # must never take the focus or the foreground from a window of another.
      set_tests_properties(${name} PROPERTIES LABELS "gui;wine" RESOURCE_LOCK display ${env})
    elseif(T_WINE_SHARDS)
      _altrovo_add_shards(${name} ${T_WINE_SHARDS} wine "${T_LOCAL_TIME}" ${ALTROVO_WINE_RUN} $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${ALTROVO_WINE_RUN} $<TARGET_FILE:${name}>)
      set_tests_properties(${name} PROPERTIES LABELS "wine" ${env})
    endif()
  else()
    set(shards ${ALTROVO_TEST_SHARDS})
    if(T_SHARDS)
      set(shards ${T_SHARDS})
    endif()
    _altrovo_add_shards(${name} ${shards} native "${T_LOCAL_TIME}" ${name} --gtest_brief=1)
  endif()
  set(cost ${T_COST})
  if(WIN32)
    set(cost ${T_WINE_COST})
  endif()
  if(cost)
    get_property(entries DIRECTORY PROPERTY TESTS)
    foreach(entry IN LISTS entries)
      if(entry STREQUAL name OR entry MATCHES "^${name}/[0-9]+$")
        set_tests_properties(${entry} PROPERTIES COST ${cost})
      endif()
    endforeach()
  endif()
endfunction()
