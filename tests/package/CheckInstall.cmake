# Installs the build into a fresh prefix, builds one program per installed library against
# it with CMake's find_package (and, on Linux, with pkg-config), and runs each; on Linux it
# also runs the installed cnstool, which must find its libraries with no LD_LIBRARY_PATH.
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
             include/cns/cns_c.h ${LIBDIR}/pkgconfig/cnsc.pc
             include/cns/CardSession.h ${LIBDIR}/pkgconfig/cnssession.pc)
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

# Each installed library alone, in a program of its own: what the program prints.
set(consumers kestro cns cnssim cnsholder cnssession cnsc)
set(expected_kestro "^kestro 0 9000 SCARD_E_TIMEOUT\n")
set(expected_cns "^cns 6A82\n")
set(expected_cnssim "^cnssim 0 9000\n")
set(expected_cnsholder "^cnsholder personal 1 F 2026-01-01\n")
set(expected_cnssession "^cnssession 0 ROSSI\n")
set(expected_cnsc "all steps passed\n")
set(c_consumer ${SOURCE_DIR}/../capi/consumer.c)
function(check_consumer name program)
  if(TOOLCHAIN)
    # Windows finds DLLs beside the program: the installed bin folder holds them.
    file(COPY ${program} DESTINATION ${prefix}/bin)
    get_filename_component(program_name ${program} NAME)
    run(${EMULATOR} ${prefix}/bin/${program_name})
  else()
    run(${program})
  endif()
  if(NOT last_output MATCHES "${expected_${name}}")
    message(FATAL_ERROR "${program} printed: ${last_output}")
  endif()
endfunction()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR}/consumer -B ${WORK_DIR}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCNS_DIR=${prefix}/${LIBDIR}/cmake/CNS -DCMAKE_BUILD_TYPE=Release
    -DCNS_C_CONSUMER=${c_consumer})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
set(exe "")
if(TOOLCHAIN)
  set(exe .exe)
endif()
foreach(name IN LISTS consumers)
  check_consumer(${name} ${WORK_DIR}/consumer/use_${name}${exe})
endforeach()

if(NOT TOOLCHAIN)
  # The pkg-config files alone are enough to build and link each library's program.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  foreach(name IN LISTS consumers)
    run(pkg-config --cflags --libs ${name})
    string(STRIP "${last_output}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    if(name STREQUAL cnsc)
      set(compile cc -std=c99 -Wall -Werror ${c_consumer})
    else()
      set(compile c++ -std=c++17 ${SOURCE_DIR}/consumer/${name}.cpp)
    endif()
    run(${compile} -o ${WORK_DIR}/pc-${name} ${flags} -Wl,-rpath,${prefix}/${LIBDIR})
    check_consumer(${name} ${WORK_DIR}/pc-${name})
  endforeach()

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
