# The Python wheel as a user gets it: built, installed with pip into a fresh venv, imported
# there with no CNS_LIBRARY (it must load the libcnsc.so.1 it carries), and the binding's
# in-process tests run from a copy of the tests whose folder holds no package, so that
# they import the installed one.
# -DBUILD_DIR= -DWHEEL_DIR= -DSOURCE_DIR= -DWORK_DIR= -DPYTHON=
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

set(tests ${WORK_DIR}/copy/bindings/python/tests)
file(COPY ${SOURCE_DIR}/bindings/python/tests/ DESTINATION ${tests} PATTERN __pycache__ EXCLUDE)
file(CREATE_LINK ${SOURCE_DIR}/simcard ${WORK_DIR}/copy/simcard SYMBOLIC)  # the demo certificate
# Left out: the source install's own test (it needs CNS_LIBRARY) and the type check of the
# source folder.
run(${clean} ${venv}/bin/python -m pytest -p no:cacheprovider --basetemp=${WORK_DIR}/tmp -q
    -k "not venv_install and not typed_throughout" ${tests}/test_inprocess.py)
message(STATUS "${wheel}: installed in a venv; ${last_output}")
