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
if(NOT LEAKS)
  set(LEAKS 0)
endif()
execute_process(COMMAND ${GEN} ${IMAGE} ${IMAGE}.lines ${IMAGE}.symbols ${LEAKS} RESULT_VARIABLE rc)
file(REMOVE ${IMAGE}.lines ${IMAGE}.symbols)
if(rc)
  message(FATAL_ERROR "ErrvaneDataStep: ${GEN} failed (${rc})")
endif()

# The function names addr2line gives for the image's code symbols, for the test that checks
# the block against them: "ImageBase <hex>", then per symbol address "A <address>", one
# "F <name>" per function addr2line names there (the inlined ones first, the enclosing
# function last) and one "S <name>" per symbol at that address.
if(NAMES AND ADDR2LINE)
  execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE _headers RESULT_VARIABLE rc)
  string(REGEX MATCH "ImageBase[ \t]+([0-9a-fA-F]+)" _m "${_headers}")
  if(rc OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "ErrvaneDataStep: no image base in ${IMAGE}")
  endif()
  file(WRITE ${IMAGE}.names "ImageBase ${CMAKE_MATCH_1}\n")
  set(_a ${IMAGE}.addresses)
  execute_process(COMMAND sh -c "\
'${NM}' --defined-only '${IMAGE}' | awk '$2 == \"T\" || $2 == \"t\" { print $1 }' | sort -u > '${_a}' && \
'${NM}' -C --defined-only '${IMAGE}' | awk '$2 == \"T\" || $2 == \"t\" { print $1 \"\\t\" substr($0, length($1) + 4) }' > '${_a}.symbols' && \
'${ADDR2LINE}' -a -f -C -i -e '${IMAGE}' < '${_a}' > '${_a}.chain' && \
awk -F '\\t' 'FNR == NR { s[$1] = s[$1] \"S \" $2 \"\\n\"; next } \
  /^0x/ { a = substr($0, 3); printf \"A %s\\n%s\", a, s[a]; odd = 1; next } \
  { if (odd) print \"F \" $0; odd = !odd }' '${_a}.symbols' '${_a}.chain' >> '${IMAGE}.names'"
    RESULT_VARIABLE rc)
  file(REMOVE ${_a} ${_a}.symbols ${_a}.chain)
  if(rc)
    message(FATAL_ERROR "ErrvaneDataStep: addr2line failed (${rc})")
  endif()
endif()
