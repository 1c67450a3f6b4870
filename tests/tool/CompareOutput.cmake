# Runs a program and compares its standard output, line ends aside, with a file:
#   -DPROGRAM= -DARGS=a|b -DEXPECTED=FILE [-DEMULATOR=wine] [-DEXIT=0]
string(REPLACE "|" ";" ARGS "${ARGS}")
if(NOT DEFINED EXIT)
  set(EXIT 0)
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err TIMEOUT 60)
string(REPLACE "\r\n" "\n" out "${out}")
file(READ ${EXPECTED} expected)
if(NOT rc STREQUAL EXIT OR NOT out STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} ${ARGS}: exit ${rc} (wanted ${EXIT})\n--- output:\n${out}\n"
                      "--- expected:\n${expected}\n--- standard error:\n${err}")
endif()
