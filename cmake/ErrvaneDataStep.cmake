# Post-link step: writes the reporter's embedded data block into a linked image from the
# image's DWARF line table and its code symbols.
#   cmake -DIMAGE=... -DOBJDUMP=... -DNM=... -DGEN=... -P ErrvaneDataStep.cmake
foreach(v IMAGE OBJDUMP NM GEN)
  if(NOT ${v})
    message(FATAL_ERROR "ErrvaneDataStep: ${v} not set")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} --dwarf=decodedline ${IMAGE}
  OUTPUT_FILE ${IMAGE}.lines RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "ErrvaneDataStep: ${OBJDUMP} failed (${rc})")
endif()
execute_process(COMMAND ${NM} -C --defined-only ${IMAGE}
  OUTPUT_FILE ${IMAGE}.symbols RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "ErrvaneDataStep: ${NM} failed (${rc})")
endif()
execute_process(COMMAND ${GEN} ${IMAGE} ${IMAGE}.lines ${IMAGE}.symbols RESULT_VARIABLE rc)
file(REMOVE ${IMAGE}.lines ${IMAGE}.symbols)
if(rc)
  message(FATAL_ERROR "ErrvaneDataStep: ${GEN} failed (${rc})")
endif()
