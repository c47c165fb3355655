# The build's table generators refuse a Unicode Character Database file that is missing,
# a folder, empty, cut off or of another layout, each with an error naming the file and
# no table written; from the whole file they write their tables.
#   cmake -DSOURCE=<project folder> -DUCD=<UnicodeData.txt> -DWORK=<folder for scratch folders> -P UnicodeTablesCheck.cmake
# A folder of its own, removed at the end.
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/OwnScratchFolder.cmake)
file(MAKE_DIRECTORY "${WORK}/folder.txt")
file(WRITE "${WORK}/empty.txt" "")
# The planes up to the first character beyond the Basic Multilingual Plane.
file(READ "${UCD}" text)
string(FIND "${text}" "\n10000;" cut)
if(cut LESS 100000)
  file(REMOVE_RECURSE "${WORK}")
  message(FATAL_ERROR "${UCD}: U+10000 not found where expected")
endif()
string(SUBSTRING "${text}" 0 ${cut} text)
file(WRITE "${WORK}/cut.txt" "${text}\n")
# The last line as it should be, the others of another layout.
file(WRITE "${WORK}/layout.txt" "0041,LATIN CAPITAL LETTER A,Lu,0,L,,,,,N,,,,0061,\n"
                                "0061 LATIN SMALL LETTER A Ll 0 L N 0041 0041\n"
                                "10FFFD;<Plane 16 Private Use, Last>;Co;0;L;;;;;N;;;;;\n")

set(failures "")
foreach(gen UnicodeLetters UnicodeCases)
  foreach(input missing folder empty cut layout)
    set(out "${WORK}/${gen}-${input}.inc")
    execute_process(COMMAND ${CMAKE_COMMAND} -DUCD=${WORK}/${input}.txt -DOUT=${out} -P ${SOURCE}/cmake/${gen}.cmake
                    RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE error)
    string(FIND "${error}" "${WORK}/${input}.txt" named)
    if(rc EQUAL 0 OR named EQUAL -1 OR EXISTS "${out}")
      string(APPEND failures "${gen} over ${input}: exit ${rc}, table written: ${out} exists? error:\n${error}\n")
    endif()
  endforeach()
  set(out "${WORK}/${gen}.inc")
  execute_process(COMMAND ${CMAKE_COMMAND} -DUCD=${UCD} -DOUT=${out} -P ${SOURCE}/cmake/${gen}.cmake
                  RESULT_VARIABLE rc ERROR_VARIABLE error)
  file(STRINGS "${out}" rows)
  list(LENGTH rows count)
  if(NOT rc EQUAL 0 OR count LESS 500)
    string(APPEND failures "${gen} over ${UCD}: exit ${rc}, ${count} rows\n${error}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
