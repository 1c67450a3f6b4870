# cnstool.exe under Wine where bytes and files matter: --der on standard output and with -o
# (binary, no CR added; an existing file replaced whole, no temporary file left), and a PIN
# line ended by CR LF; a path that is not ASCII.
#   -DPROGRAM= -DEMULATOR= -DDER=demo-cert.der -DWORK_DIR=
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(expect_exit expected)
  execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN} RESULT_VARIABLE rc TIMEOUT 60
                  ${redirect})
  if(NOT rc STREQUAL "${expected}")
    message(FATAL_ERROR "cnstool ${ARGN}: exit ${rc}, wanted ${expected}")
  endif()
endfunction()

function(expect_same_bytes file)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${file} ${DER} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${file} is not the demo card's certificate byte for byte")
  endif()
endfunction()

set(redirect OUTPUT_FILE ${WORK_DIR}/stdout.der)
expect_exit(0 --simulated certificate --der)
expect_same_bytes(${WORK_DIR}/stdout.der)

file(WRITE ${WORK_DIR}/out.der "the old contents")
set(redirect)
expect_exit(0 --simulated certificate --der -o ${WORK_DIR}/out.der)
expect_same_bytes(${WORK_DIR}/out.der)
file(GLOB left RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
list(SORT left)
if(NOT left STREQUAL "out.der;stdout.der")
  message(FATAL_ERROR "files left beside the output: ${left}")
endif()

# Paths are UTF-8, whatever Windows' ANSI code page: a card description (and the file it
# names) in a folder whose name is not ASCII, and -o into it. Wine reads the command line in
# the locale's character set.
set(folder "${WORK_DIR}/carte-è-ß-日本")
file(MAKE_DIRECTORY ${folder})
file(COPY_FILE ${DER} ${folder}/cert.der)
file(WRITE ${folder}/card.txt "file 3F00/1100/1101 @cert.der\n")
set(redirect)
set(EMULATOR ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 ${EMULATOR})
expect_exit(0 --simulated=${folder}/card.txt certificate --der -o ${folder}/out.der)
expect_same_bytes(${folder}/out.der)

file(WRITE ${WORK_DIR}/pin "12345\r\n")
set(redirect INPUT_FILE ${WORK_DIR}/pin)
expect_exit(0 --simulated verify-pin --pin-stdin)
file(WRITE ${WORK_DIR}/pin "\r\n")
expect_exit(2 --simulated verify-pin --pin-stdin)

file(REMOVE_RECURSE ${WORK_DIR})
