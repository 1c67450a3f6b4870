# Installs the build into a fresh prefix, builds one program per installed library against
# it with CMake's find_package (and, on Linux, with pkg-config), and runs each; on Linux it
# also runs the installed cnstool, which must find its libraries with no LD_LIBRARY_PATH.
# -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DLIBDIR= [-DTOOLCHAIN=] [-DEMULATOR=]
include(${CMAKE_CURRENT_LIST_DIR}/Consumers.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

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

check_consumers()

if(NOT TOOLCHAIN)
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
message(STATUS "installed package: consumers built and ran")
