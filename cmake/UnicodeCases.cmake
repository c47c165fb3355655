# Writes the simple case mappings of every plane from the Unicode Character Database, as
# C++ initialisers "{code point, upper case, lower case}," one code point a line,
# ascending; a code point that maps only one way keeps itself the other way:
#   cmake -DUCD=<UnicodeData.txt> -DOUT=<file> -P UnicodeCases.cmake
# Fields 12 and 13 of UnicodeData.txt are the simple upper- and lower-case mappings.
set(f "[^;]*;")
set(head "^([0-9A-F]+);${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}${f}")
include(${CMAKE_CURRENT_LIST_DIR}/UnicodeDataCheck.cmake)
file(STRINGS "${UCD}" lines REGEX "${head}([0-9A-F]+;[0-9A-F]*|;[0-9A-F]+);")
set(out "")
foreach(line IN LISTS lines)
  string(REGEX MATCH "${head}([0-9A-F]*);([0-9A-F]*);" _ "${line}")
  set(code "${CMAKE_MATCH_1}")
  set(upper "${CMAKE_MATCH_2}")
  set(lower "${CMAKE_MATCH_3}")
  if(upper STREQUAL "")
    set(upper "${code}")
  endif()
  if(lower STREQUAL "")
    set(lower "${code}")
  endif()
  string(APPEND out "{0x${code}, 0x${upper}, 0x${lower}},\n")
endforeach()
if(out STREQUAL "")
  message(FATAL_ERROR "no case mappings found in ${UCD}: not the layout of UnicodeData.txt")
endif()
file(WRITE "${OUT}.tmp" "${out}")
file(RENAME "${OUT}.tmp" "${OUT}")
