# The Python wheel: the package cnscard with libcnsc.so.1 (which carries KESTRO, CNS and its
# C++ runtime) beside it, found there by the package, and the certificate module
# (libcnsholder-openssl.so.1), which libcnsc loads from beside it; the system gives
# libpcsclite1 and libssl3. Tagged for this machine's
# architecture and the glibc it was built against. `cmake --build BUILD --target wheel`.
# -DBUILD_DIR= -DSOURCE_DIR=the package as the build laid it out -DOUT= -DLIBDIR= -DPYTHON=
# -DREADELF=
include(${CMAKE_CURRENT_LIST_DIR}/Run.cmake)

set(stage ${OUT}/stage)
file(REMOVE_RECURSE ${stage})
file(GLOB old ${OUT}/cnscard-*.whl)
if(old)
  file(REMOVE ${old})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage}/prefix --component libs --strip)
file(COPY ${SOURCE_DIR}/pyproject.toml ${SOURCE_DIR}/cnscard DESTINATION ${stage}/source
     PATTERN __pycache__ EXCLUDE)
foreach(library libcnsc.so.1)
  set(file ${stage}/prefix/${LIBDIR}/${library})
  run(${READELF} -d ${file})
  if(NOT last_output MATCHES "RUNPATH[^\n]*\\[\\$ORIGIN\\]")
    message(FATAL_ERROR "${library} does not find its libraries beside itself (a build "
                        "configured for /usr has no RUNPATH); build the wheel from another")
  endif()
  file(COPY_FILE ${file} ${stage}/source/cnscard/${library})
endforeach()
file(COPY_FILE ${stage}/prefix/${LIBDIR}/cns/libcnsholder-openssl.so.1
     ${stage}/source/cnscard/libcnsholder-openssl.so.1)

run(${PYTHON} -c "import platform\nprint(platform.libc_ver()[1], platform.machine())")
string(STRIP "${last_output}" libc)
separate_arguments(libc UNIX_COMMAND "${libc}")
list(GET libc 0 glibc)
list(GET libc 1 machine)
string(REPLACE "." "_" glibc "${glibc}")
run(${PYTHON} -m build --wheel --no-isolation --outdir ${OUT}
    -C--build-option=--plat-name=manylinux_${glibc}_${machine} ${stage}/source)
file(GLOB wheel ${OUT}/cnscard-*.whl)
message(STATUS "wheel: ${wheel}")
