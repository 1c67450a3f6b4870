# Installs the build into a fresh prefix, builds the consumer against it with CMake's
# find_package (and, on Linux, with pkg-config), and runs it; on Linux it also runs the
# installed cnstool, which must find its libraries with no LD_LIBRARY_PATH.
# -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DLIBDIR= [-DTOOLCHAIN=] [-DEMULATOR=]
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
foreach(file include/cns/CNS.h include/cns/KESTRO.h include/cns/KESTROPcsc.h
             ${LIBDIR}/cmake/CNS/CNSConfig.cmake ${LIBDIR}/pkgconfig/cns.pc
             ${LIBDIR}/pkgconfig/kestro.pc ${LIBDIR}/pkgconfig/cnssim.pc
             ${LIBDIR}/pkgconfig/cnsholder.pc include/cns/Holder.h
             include/cns/cns_c.h ${LIBDIR}/pkgconfig/cnsc.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

if(TOOLCHAIN)
  # What callers of other compilers take (MSVC's import library, the plain export list, the
  # Delphi and VB6 declarations), and no debug information in what is shipped.
  foreach(file ${LIBDIR}/cnsc.lib ${LIBDIR}/cnsc.def ${LIBDIR}/cnsc.pas ${LIBDIR}/cnsc.bas)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  file(GLOB shipped ${prefix}/bin/*.dll ${prefix}/bin/*.exe)
  foreach(module IN LISTS shipped)
    run(${OBJDUMP} -h ${module})
    if(last_output MATCHES "\\.debug_")
      message(FATAL_ERROR "installed with debug information: ${module}")
    endif()
  endforeach()
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCNS_DIR=${prefix}/${LIBDIR}/cmake/CNS -DCMAKE_BUILD_TYPE=Release)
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
if(NOT last_output MATCHES "^ROSSI fiscal_code_matches_certificate=passed")
  message(FATAL_ERROR "the consumer printed: ${last_output}")
endif()

if(NOT TOOLCHAIN)
  # The pkg-config files alone are enough to build and link a program on the simulated card.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  run(pkg-config --cflags --libs cns cnssim cnsholder)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(c++ -std=c++17 ${SOURCE_DIR}/consumer/consumer.cpp -o ${WORK_DIR}/consumer-pc ${flags}
      -Wl,-rpath,${prefix}/${LIBDIR})
  run(${WORK_DIR}/consumer-pc)
  if(NOT last_output MATCHES "^ROSSI fiscal_code_matches_certificate=passed")
    message(FATAL_ERROR "the pkg-config consumer printed: ${last_output}")
  endif()

  # The C interface: a C99 program built by the C compiler alone, from its pkg-config file.
  run(pkg-config --cflags --libs cnsc)
  string(STRIP "${last_output}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run(cc -std=c99 -Wall -Werror ${SOURCE_DIR}/../capi/consumer.c -o ${WORK_DIR}/consumer-c
      ${flags} -Wl,-rpath,${prefix}/${LIBDIR})
  run(${WORK_DIR}/consumer-c)
  if(NOT last_output MATCHES "all steps passed")
    message(FATAL_ERROR "the C consumer printed: ${last_output}")
  endif()

  # Installed programs find the installed libraries through their $ORIGIN-relative RUNPATH.
  foreach(program cnstool cns-simcard)
    if(NOT EXISTS ${prefix}/bin/${program})
      message(FATAL_ERROR "not installed: bin/${program}")
    endif()
  endforeach()
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/cnstool --simulated personal)
  if(NOT last_output MATCHES " 4: Surname +ROSSI")
    message(FATAL_ERROR "the installed cnstool printed: ${last_output}")
  endif()

  # Moved elsewhere, the tree still works: RUNPATHs and .pc files are relative to themselves.
  set(moved ${WORK_DIR}/moved)
  file(RENAME ${prefix} ${moved})
  run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${moved}/bin/cnstool --simulated personal)
  if(NOT last_output MATCHES " 4: Surname +ROSSI")
    message(FATAL_ERROR "the moved cnstool printed: ${last_output}")
  endif()
  set(ENV{PKG_CONFIG_PATH} ${moved}/${LIBDIR}/pkgconfig)
  run(pkg-config --cflags cns)
  if(NOT last_output MATCHES "^-I${moved}/")
    message(FATAL_ERROR "the moved cns.pc gives: ${last_output}")
  endif()
endif()
message(STATUS "installed package: consumer built and ran")
