# Runs the case watch's check program (CaseWatchCheck.cpp) with a limit of a few seconds
# per case and checks that the watch ended it with a failure naming the hung case, and
# only that one, after the cases that each take most of the limit had passed.
#   cmake [-DLAUNCHER=<wine-run.sh>] -DPROGRAM=<program> -P CaseWatchCheck.cmake
set(ENV{ALTROVO_TEST_CASE_LIMIT} 3)
execute_process(COMMAND ${LAUNCHER} ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if(rc EQUAL 0)
  message(FATAL_ERROR "the program with a hung case ended with success")
endif()
if(out MATCHES "hung in CaseWatchCheck\\.TakesMostOfTheLimit")
  message(FATAL_ERROR "a case that takes most of the limit was taken for hung: the watch's clock does not start anew with each case")
endif()
if(NOT out MATCHES "hung in CaseWatchCheck\\.Hangs after [0-9]+ s")
  message(FATAL_ERROR "the hung case is not named (exit ${rc})")
endif()
if(out MATCHES "hung in CaseWatchCheck\\.EndsAtOnce")
  message(FATAL_ERROR "the quick case was taken for hung")
endif()
foreach(n 1 2 3)
  if(NOT out MATCHES "\\[       OK \\] CaseWatchCheck\\.TakesMostOfTheLimit${n}")
    message(FATAL_ERROR "the case that takes most of the limit (${n}) did not pass")
  endif()
endforeach()
