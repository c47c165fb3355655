# Common settings and helper functions for the project's targets.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# Our code builds without warnings in every preset; a warning in our own targets stops the
# build (the top-level list adds -Werror to them), so that a new one cannot pass CI unseen.
# It is on for every build rather than for CI alone: the flags, and so the compiler cache's
# entries, stay the same for CI and for work trees. -DALTROVO_WERROR=OFF while a change is
# half done.
option(ALTROVO_WERROR "Treat warnings in the project's own targets as errors" ON)
# GCC 12's string functions, inlined at -O2 and above, warn -Wrestrict about a copy that
# cannot overlap whenever a literal is added in front of a temporary string ("x" + s()) or
# a one-character literal is assigned: a known fault of that compiler (fixed in GCC 13),
# reported inside its own headers, not a fault of the code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
if(WIN32)
  # The .exe must run on a plain Windows machine: no MinGW run-time DLLs beside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)
  # Big test and library objects exceed the default section count.
  add_compile_options(-Wa,-mbig-obj)
endif()
# Debug images carry line tables and function names (-g1), not the types and variables of
# full debug information: the reporter's data step, addr2line and the sanitizers' stack
# traces read only those. It compiles about a sixth faster and gives a third smaller
# objects to archive, link and read back. ALTROVO_DEBUG_INFO=-g brings the rest back for
# a debugger.
set(ALTROVO_DEBUG_INFO -g1 CACHE STRING "Debug information level of Debug builds (-g1: lines and functions; -g: full)")
add_compile_options($<$<CONFIG:Debug>:${ALTROVO_DEBUG_INFO}>)
# lld when it is there (scripts/setup.sh installs it): it links our large static Debug
# images in a fraction of GNU ld's time. Debian's MinGW drivers ignore -fuse-ld (they name
# their linker by full path), so for them a stand-in for collect2 hands the link to lld.
option(ALTROVO_LLD "Link with lld and archive with llvm-ar when they are installed" ON)
find_program(ALTROVO_LLD_PROGRAM ld.lld)
# The 32-bit MinGW build stays on GNU ld: lld leaves a template instantiation that the i686
# libstdc++'s own members refer to unresolved.
if(ALTROVO_LLD AND ALTROVO_LLD_PROGRAM AND NOT (WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4))
  if(WIN32)
    add_link_options(-B${CMAKE_CURRENT_LIST_DIR}/mingw-lld/)
  else()
    add_link_options(-fuse-ld=lld)
  endif()
endif()
# LLVM's archiver writes a library's symbol index in well under a second, where GNU ar and
# ranlib each take several seconds of processor time reading the big MinGW objects.
find_program(ALTROVO_LLVM_AR llvm-ar)
find_program(ALTROVO_LLVM_RANLIB llvm-ranlib)
if(ALTROVO_LLD AND ALTROVO_LLVM_AR AND ALTROVO_LLVM_RANLIB)
  set(CMAKE_AR ${ALTROVO_LLVM_AR})
  set(CMAKE_RANLIB ${ALTROVO_LLVM_RANLIB})
endif()
if(ALTROVO_SANITIZE AND NOT WIN32)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(ALTROVO_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)

# altrovo_sources(<out-var> <dir>)
# Collects <dir>/*.cpp. Files named *_win.cpp build only for Windows, *_posix.cpp only
# elsewhere; the list in <out-var>_WINDOWS_ONLY (unit base names) is dropped off Windows.
function(altrovo_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(result)
  foreach(f IN LISTS all)
    get_filename_component(name ${f} NAME_WE)
    if(name MATCHES "_win$" AND NOT WIN32)
      continue()
    endif()
    if(name MATCHES "_posix$" AND WIN32)
      continue()
    endif()
    if(NOT WIN32 AND name IN_LIST ${out}_WINDOWS_ONLY)
      continue()
    endif()
    list(APPEND result ${f})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# errvane_add_data_step(<target> [NAMES] [LEAKS <switch>]): after linking, the reporter's
# embedded data block (unit, procedure and line of every code address) is appended to the
# target's image. With NAMES, the image's function names as addr2line gives them are
# written beside it (<image>.names), for a test that checks the block against them. LEAKS
# sets the block's leak switch (bit 0 turns the leak-tracking memory manager on; 0 when
# left out).
function(errvane_add_data_step target)
  cmake_parse_arguments(PARSE_ARGV 1 _step "NAMES" "LEAKS" "")
  set(_names OFF)
  if(_step_NAMES)
    set(_names ON)
  endif()
  set(_leaks 0)
  if(DEFINED _step_LEAKS)
    set(_leaks ${_step_LEAKS})
  endif()
  list(GET ALTROVO_ERRVANE_DATA_GEN 0 _gen)
  list(GET ALTROVO_ERRVANE_DATA_GEN 1 _gen_target)
  add_dependencies(${target} ${_gen_target})
  find_program(_objdump NAMES ${CMAKE_CXX_COMPILER_TARGET}-objdump x86_64-w64-mingw32-objdump objdump
    HINTS ${CMAKE_OBJDUMP})
  set(_objdump_cmd ${CMAKE_OBJDUMP})
  if(NOT _objdump_cmd)
    set(_objdump_cmd ${_objdump})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DIMAGE=$<TARGET_FILE:${target}> -DOBJDUMP=${_objdump_cmd} -DNM=${CMAKE_NM}
            -DGEN=${_gen} -DNAMES=${_names} -DADDR2LINE=${CMAKE_ADDR2LINE} -DLEAKS=${_leaks}
            -P ${PROJECT_SOURCE_DIR}/cmake/ErrvaneDataStep.cmake
    COMMENT "Writing the embedded data block of ${target}"
    VERBATIM)
endfunction()
