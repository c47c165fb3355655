# The Unicode checks each work in a folder of their own: run with a scratch folder that
# already holds another run's folder (as a second suite in the same build folder has it),
# each passes, leaves the other's folder as it was and nothing of its own behind.
#   cmake -DGEN=<UnicodeTableGen> -DUCD_DIR=<folder> -DSOURCE=<project folder>
#         -DWORK=<folder for scratch folders> -P ScratchFoldersCheck.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/OwnScratchFolder.cmake)
set(work "${WORK}")
set(other "${work}/run-other")
file(WRITE "${other}/held.txt" "another run's file")
set(failures "")
foreach(check tools/tests/UnicodeTableGenCheck.cmake framework/rtl/tests/UnicodeTablesCheck.cmake)
  execute_process(COMMAND ${CMAKE_COMMAND} -DGEN=${GEN} -DUCD_DIR=${UCD_DIR} -DUCD=${UCD_DIR}/UnicodeData.txt
                          -DSOURCE=${SOURCE} -DWORK=${work} -P ${SOURCE}/${check}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE error)
  file(GLOB left LIST_DIRECTORIES true "${work}/*")
  if(NOT rc EQUAL 0)
    string(APPEND failures "${check}: exit ${rc}\n${output}${error}\n")
  endif()
  if(NOT EXISTS "${other}/held.txt")
    string(APPEND failures "${check}: removed another run's folder\n")
  endif()
  if(NOT left STREQUAL "${other}")
    string(APPEND failures "${check}: left ${left}\n")
  endif()
endforeach()
file(REMOVE_RECURSE "${work}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
