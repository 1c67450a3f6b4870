# Installs the build into a fresh prefix, builds the consumer against it with CMake's
# find_package (and, on Linux, with pkg-config), and runs it.
# -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= [-DTOOLCHAIN=] [-DEMULATOR=]
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file include/CNS.h include/KESTRO.h lib/cmake/CNS/CNSConfig.cmake lib/pkgconfig/cns.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCNS_DIR=${prefix}/lib/cmake/CNS -DCMAKE_BUILD_TYPE=Release)
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)

if(TOOLCHAIN)
  # Windows finds DLLs beside the program: the installed bin folder holds them.
  file(COPY ${WORK_DIR}/consumer/consumer.exe DESTINATION ${prefix}/bin)
  run(${EMULATOR} ${prefix}/bin/consumer.exe)
else()
  run(${WORK_DIR}/consumer/consumer)
endif()
if(NOT last_output MATCHES "^ROSSI")
  message(FATAL_ERROR "the consumer printed: ${last_output}")
endif()

if(NOT TOOLCHAIN)
  # The pkg-config file alone is enough to build and link.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  run(pkg-config --cflags --libs cns)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(c++ -std=c++17 ${SOURCE_DIR}/consumer/consumer.cpp -o ${WORK_DIR}/consumer-pc ${flags}
      -L${prefix}/lib -lcnssim -lKESTRO -Wl,-rpath,${prefix}/lib)
  run(${WORK_DIR}/consumer-pc)
  if(NOT last_output MATCHES "^ROSSI")
    message(FATAL_ERROR "the pkg-config consumer printed: ${last_output}")
  endif()
endif()
message(STATUS "installed package: consumer built and ran")
