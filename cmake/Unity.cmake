# Unity builds of our own: each target's C++ sources are compiled in batches, one
# translation unit per batch, so that the headers they share (the test framework above
# all) are parsed once a batch instead of once a file.
#
# The batch files name their sources by paths relative to the project root, found through
# the project's include folder: the preprocessed text then holds no absolute path, and
# ccache (with the clone as its base folder) hits across clones in other folders, which
# the build tool's own unity mode, with its absolute paths, would defeat.
#
# A source that cannot share a translation unit (it defines a file-local name that
# another file of the target defines as well) sets the source property ALTROVO_NO_UNITY
# or is listed in UnitySeparate.cmake. Compiled on its own it parses the target's headers
# once more (most of a test file's compile time): a test file rather keeps its helpers in
# a namespace named after the file (as the engine's storage tests do:
# crv::testing::page_cache, ...), where no other file's helper meets them.
option(ALTROVO_UNITY "Compile each target's sources in batches" ON)
set(ALTROVO_UNITY_BATCH 12 CACHE STRING "Sources per unity batch")
# A test program's batches are larger: its files share the test framework's headers and
# the libraries' beside, which take most of a batch's time to parse, while their own code
# (cases without loops or templates of their own) compiles quickly.
set(ALTROVO_UNITY_TEST_BATCH 24 CACHE STRING "Sources per unity batch of a test program")
include(UnitySeparate)

# The headers that include the system's Windows header: its own name, the framework's
# wrapper, bzip2's header, and every header of ours that includes one of those.
block()
  set(_names "windows\\.h" "framework/vcl/Win\\.h" "bzlib\\.h")
  file(GLOB_RECURSE _headers LIST_DIRECTORIES false RELATIVE ${CMAKE_CURRENT_LIST_DIR}/..
       ${CMAKE_CURRENT_LIST_DIR}/../*.h)
  list(FILTER _headers EXCLUDE REGEX "^(build)")
  foreach(_h IN LISTS _headers)
    file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../${_h} _hits REGEX "^#include [\"<](windows\\.h|framework/vcl/Win\\.h)[\">]")
    if(_hits)
      string(REPLACE "." "\\." _escaped ${_h})
      list(APPEND _names ${_escaped})
    endif()
  endforeach()
  list(JOIN _names "|" _regex)
  set(ALTROVO_WINDOWS_HEADERS_REGEX "${_regex}" PARENT_SCOPE)
endblock()

function(altrovo_unity target)
  if(NOT ALTROVO_UNITY)
    return()
  endif()
  if(target IN_LIST ALTROVO_UNITY_SEPARATE_TARGETS)
    return()
  endif()
  get_target_property(_srcs ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  get_target_property(_bin ${target} BINARY_DIR)
  set(_batchable)
  foreach(_s IN LISTS _srcs)
    if(NOT _s MATCHES "\\.cpp$")
      continue()
    endif()
    if(NOT IS_ABSOLUTE ${_s})
      set(_s ${_dir}/${_s})
    endif()
    cmake_path(NORMAL_PATH _s)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${_s} NORMALIZE _inside)
    if(NOT _inside)
      continue()
    endif()
    get_source_file_property(_skip ${_s} TARGET_DIRECTORY ${target} ALTROVO_NO_UNITY)
    # A source with flags of its own keeps its own translation unit.
    get_source_file_property(_opts ${_s} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
    get_source_file_property(_defs ${_s} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
    cmake_path(RELATIVE_PATH _s BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _rel)
    if(_skip OR _opts OR _defs OR _rel IN_LIST ALTROVO_UNITY_SEPARATE)
      continue()
    endif()
    list(APPEND _batchable ${_s})
  endforeach()
  list(LENGTH _batchable _n)
  if(_n LESS 2)
    return()
  endif()
  list(SORT _batchable)
  set(_batch ${ALTROVO_UNITY_BATCH})
  get_target_property(_test ${target} ALTROVO_TEST_PROGRAM)
  if(_test)
    set(_batch ${ALTROVO_UNITY_TEST_BATCH})
  endif()
  # Sources that bring in the system's Windows header go last, batched among themselves:
  # its macros (CreateFile, CSTR_EQUAL, ...) must never reach a portable source that
  # follows in the same batch.
  set(_portable)
  set(_windows)
  foreach(_s IN LISTS _batchable)
    file(STRINGS ${_s} _hits REGEX "^#include [\"<](${ALTROVO_WINDOWS_HEADERS_REGEX})[\">]")
    if(_hits)
      list(APPEND _windows ${_s})
    else()
      list(APPEND _portable ${_s})
    endif()
  endforeach()
  set(_batchable ${_portable} ${_windows})
  set(_count 0)
  set(_content "")
  set(_batch_files)
  set(_last "")
  list(GET _batchable -1 _last)
  foreach(_s IN LISTS _batchable)
    cmake_path(RELATIVE_PATH _s BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE _rel)
    string(MD5 _hash "${_rel}")
    string(SUBSTRING "${_hash}" 0 6 _hash)
    if(_count EQUAL 0)
      # Named after its first source, so that a batch keeps its name (and its cached
      # object) when another batch comes or goes.
      set(_file ${_bin}/unity/${target}_${_hash}.cpp)
    endif()
    string(APPEND _content "#include \"${_rel}\"\n")
    math(EXPR _count "${_count} + 1")
    # A batch ends after a source whose name hashes to a multiple of the batch size (or
    # at twice that size): batches average the size, and adding, removing or separating
    # a source changes only its own batch, never the neighbours that share none of its
    # names.
    math(EXPR _cut "0x${_hash} % ${_batch}")
    math(EXPR _max "${_batch} * 2")
    if(_cut EQUAL 0 OR _count EQUAL _max OR _s STREQUAL _last)
      file(CONFIGURE OUTPUT ${_file} CONTENT "${_content}")
      list(APPEND _batch_files ${_file})
      set(_count 0)
      set(_content "")
    endif()
  endforeach()
  set_source_files_properties(${_batchable} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  # To the compiler a source in a batch is an included file, and a class that it defines
  # on a base in its anonymous namespace (a test fixture) looks like a header's class that
  # every includer would define differently. Each source is included once, in one batch:
  # the warning does not apply.
  set_source_files_properties(${_batch_files} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  target_sources(${target} PRIVATE ${_batch_files})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()
