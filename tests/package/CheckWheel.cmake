# The Python wheel as a user gets it: built, installed with pip into a fresh venv, imported
# there with no CNS_LIBRARY (it must load the libcnsc.so.1 it carries), and the binding's
# tests run from a copy of the tests whose folder holds no package, so that they import the
# installed one: in-process, and over pcscd when CNS_SIMCARD names the card program (run
# inside scripts/pcsc-sandbox.sh).
# -DBUILD_DIR= -DWHEEL_DIR= -DSOURCE_DIR= -DWORK_DIR= -DPYTHON= -DREADELF=
cmake_minimum_required(VERSION 3.20)  # if(IN_LIST)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/package/Run.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --build ${BUILD_DIR} --target wheel)
file(GLOB wheel ${WHEEL_DIR}/cnscard-*-py3-none-manylinux_*_x86_64.whl)
list(LENGTH wheel count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "not one wheel in ${WHEEL_DIR}: ${wheel}")
endif()

# The system's site packages give Debian's pytest; the venv's own come first.
set(venv ${WORK_DIR}/venv)
run(${PYTHON} -m venv --system-site-packages ${venv})
run(${venv}/bin/python -m pip install --no-index --no-deps --no-cache-dir ${wheel})
set(clean ${CMAKE_COMMAND} -E env --unset=CNS_LIBRARY --unset=PYTHONPATH PYTHONDONTWRITEBYTECODE=1)
run(${clean} ${venv}/bin/python -c
    "import cnscard, cnscard._library as l\nprint(cnscard.__file__)\nprint(l.lib._name)")
string(REGEX MATCHALL "[^\n]+" lines "${last_output}")
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^${venv}/lib/python3[^/]*/site-packages/cnscard/")
    message(FATAL_ERROR "not from the wheel in the venv: ${line}")
  endif()
endforeach()

# The libraries it carries, and what they need: those, or the system's libraries that the
# wheel's tag and the README count on. A new dependency would work here and nowhere else.
list(GET lines 0 init)
get_filename_component(package ${init} DIRECTORY)
file(GLOB carried RELATIVE ${package} ${package}/*.so*)
list(SORT carried)
if(NOT carried STREQUAL "libcnsc.so.1;libcnsholder-openssl.so.1")
  message(FATAL_ERROR "the wheel carries ${carried}")
endif()
# Both carry their C++ runtime: none is asked of the system.
set(system libc.so.6 ld-linux-x86-64.so.2 libpcsclite.so.1 libcrypto.so.3)
foreach(library IN LISTS carried)
  run(${READELF} -d ${package}/${library})
  string(REGEX MATCHALL "\\(NEEDED\\)[^[]*\\[[^]]+\\]" needed "${last_output}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[(.+)\\]" "\\1" name "${entry}")
    if(NOT name IN_LIST carried AND NOT name IN_LIST system)
      message(FATAL_ERROR "${library} needs ${name}, which the wheel does not carry")
    endif()
  endforeach()
endforeach()

set(tests ${WORK_DIR}/copy/bindings/python/tests)
file(COPY ${SOURCE_DIR}/bindings/python/tests/ DESTINATION ${tests} PATTERN __pycache__ EXCLUDE)
file(CREATE_LINK ${SOURCE_DIR}/simcard ${WORK_DIR}/copy/simcard SYMBOLIC)  # the demo certificate
set(files ${tests}/test_inprocess.py)
if(DEFINED ENV{CNS_SIMCARD})
  list(APPEND files ${tests}/test_pcsc.py)  # last: its last test kills pcscd
endif()
# Left out: the source install's own test (it needs CNS_LIBRARY) and the type check of the
# source folder.
run(${clean} ${venv}/bin/python -m pytest -p no:cacheprovider --basetemp=${WORK_DIR}/tmp -q
    -k "not venv_install and not typed_throughout" ${files})
message(STATUS "${wheel}: installed in a venv; ${last_output}")
