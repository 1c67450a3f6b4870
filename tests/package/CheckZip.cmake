# The Windows zip as a user gets it: made by cpack from the build, unzipped into an empty
# folder, cnstool.exe demo run from there under Wine, and a C program built against the
# zip's include\ and lib\ alone by this architecture's MinGW-w64 compiler, the only one on
# PATH, then run beside the zip's DLLs.
# -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DEMULATOR= -DCOMPILER= -DARCH=win32|win64 -DVERSION=
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/package/Run.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_CPACK_COMMAND} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/out)
set(zip ${WORK_DIR}/out/cns-${VERSION}-${ARCH}.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "cpack made no ${zip}:\n${last_output}")
endif()
set(root ${WORK_DIR}/unzipped)
file(MAKE_DIRECTORY ${root})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${root}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unzip ${zip}")
endif()

if(ARCH STREQUAL win64)
  set(libgcc libgcc_s_seh-1.dll)
else()
  set(libgcc libgcc_s_dw2-1.dll)
endif()
foreach(file README.txt bin/cnstool.exe bin/cns-bridge.exe bin/cns-bridge-startup.cmd bin/CNS.dll bin/KESTRO.dll bin/cnsc.dll
             bin/libstdc++-6.dll bin/${libgcc} bin/libwinpthread-1.dll lib/libCNS.dll.a
             lib/libKESTRO.dll.a lib/libcnsc.dll.a lib/libcnssim.a lib/libcnsholder.a
             lib/cnsc.lib lib/cnsc.def lib/cnsc.pas lib/cnsc.bas lib/cmake/CNS/CNSConfig.cmake
             include/cns/CNS.h include/cns/KESTRO.h include/cns/cns_c.h include/cns/Holder.h)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "not in the zip: ${file}")
  endif()
endforeach()
file(GLOB top RELATIVE ${root} ${root}/*)
list(SORT top)
if(NOT top STREQUAL "README.txt;bin;include;lib")
  message(FATAL_ERROR "the zip's top level holds: ${top}")
endif()

run(${EMULATOR} bin/cnstool.exe demo WORKING_DIRECTORY ${root})
if(NOT last_output MATCHES "Surname +ROSSI")
  message(FATAL_ERROR "cnstool.exe demo printed: ${last_output}")
endif()

# cns-bridge.exe starts from the zip, beside its DLLs; its startup entry has CRLF lines.
run(${EMULATOR} bin/cns-bridge.exe --help WORKING_DIRECTORY ${root})
if(NOT last_output MATCHES "usage: cns-bridge")
  message(FATAL_ERROR "cns-bridge.exe --help printed: ${last_output}")
endif()
file(READ ${root}/bin/cns-bridge-startup.cmd startup HEX)
if(NOT startup MATCHES "0d0a$" OR NOT startup MATCHES "^40656368")  # "@ech", CRLF lines
  message(FATAL_ERROR "bin/cns-bridge-startup.cmd is not a .cmd with CRLF lines")
endif()

# The compiler by its name, through a PATH that holds it alone.
get_filename_component(compiler_name ${COMPILER} NAME)
file(MAKE_DIRECTORY ${WORK_DIR}/path)
file(CREATE_LINK ${COMPILER} ${WORK_DIR}/path/${compiler_name} SYMBOLIC)
run(${CMAKE_COMMAND} -E env PATH=${WORK_DIR}/path ${compiler_name} -std=c99 -Wall -Werror
    -I${root}/include/cns ${SOURCE_DIR}/../capi/consumer.c -L${root}/lib -lcnsc -o ${root}/bin/consumer.exe)
run(${EMULATOR} bin/consumer.exe WORKING_DIRECTORY ${root})
if(NOT last_output MATCHES "all steps passed")
  message(FATAL_ERROR "the C program built against the zip printed: ${last_output}")
endif()
message(STATUS "${zip}: unzipped, cnstool.exe demo and a C program ran")
