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

# The function names addr2line gives for the image's code symbols: "ImageBase <hex>", then
# one line per symbol address: address, name, source position (tab-separated).
if(NAMES AND ADDR2LINE)
  execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE _headers RESULT_VARIABLE rc)
  string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _m "${_headers}")
  if(rc OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "ErrvaneDataStep: no image base in ${IMAGE}")
  endif()
  file(WRITE ${IMAGE}.names "ImageBase ${CMAKE_MATCH_1}\n")
  execute_process(COMMAND sh -c
    "'${NM}' --defined-only '${IMAGE}' | awk '$2 == \"T\" || $2 == \"t\" { print $1 }' | sort -u > '${IMAGE}.addresses' && '${ADDR2LINE}' -f -C -e '${IMAGE}' < '${IMAGE}.addresses' | paste - - | paste '${IMAGE}.addresses' - >> '${IMAGE}.names'"
    RESULT_VARIABLE rc)
  file(REMOVE ${IMAGE}.addresses)
  if(rc)
    message(FATAL_ERROR "ErrvaneDataStep: addr2line failed (${rc})")
  endif()
endif()
