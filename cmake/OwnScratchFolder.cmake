# Included by the checks that run as CMake scripts: sets WORK to a folder of this run's own
# under the one WORK names, so that two test runs in one build folder (two suites, or a
# suite beside a hand run) each work in theirs and neither removes the other's. The check
# removes it when it ends.
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND mktemp -d "${WORK}/run-XXXXXX" OUTPUT_VARIABLE WORK RESULT_VARIABLE _own_rc
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _own_rc EQUAL 0)
  message(FATAL_ERROR "no folder of its own could be made under ${WORK}")
endif()
