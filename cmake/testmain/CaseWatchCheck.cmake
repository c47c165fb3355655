# Runs the case watch's check program (CaseWatchCheck.cpp) with a limit of one second per
# case and checks that the watch ended it with a failure naming the hung case, and only
# that one.
#   cmake [-DLAUNCHER=<wine-run.sh>] -DPROGRAM=<program> -P CaseWatchCheck.cmake
set(ENV{ALTROVO_TEST_CASE_LIMIT} 1)
execute_process(COMMAND ${LAUNCHER} ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the program with a hung case ended with success")
endif()
if(NOT out MATCHES "hung in CaseWatchCheck\\.Hangs after [0-9]+ s")
  message(FATAL_ERROR "the hung case is not named (exit ${rc})")
endif()
if(out MATCHES "hung in CaseWatchCheck\\.EndsAtOnce")
  message(FATAL_ERROR "the quick case was taken for hung")
endif()
