# pcx_add_pytest(NAME DIR [VAR=VALUE...]): a CTest test that runs pytest on DIR with
# the interpreter Python3_EXECUTABLE names (Debian's /usr/bin/python3 unless set),
# given the build's host library, filter module and pcxfilter program. The test is
# skipped, saying why, where pytest is missing. In a sanitized build the sanitizers'
# runtime is preloaded into the interpreter, and leaks are not reported (the
# interpreter keeps its own memory to the end).

if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "The Python interpreter of the module and its tests")
endif()
find_package(Python3 COMPONENTS Interpreter)

set(PCX_PYTEST_PRELOAD "")
if(PCX_SANITIZE)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE PCX_PYTEST_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

function(pcx_add_pytest name dir)
  if(NOT Python3_Interpreter_FOUND)
    message(STATUS "${name}: no Python interpreter, the test is not added")
    return()
  endif()
  add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/support/run_pytest.py
    -q -p no:cacheprovider ${dir})
  set(environment
    "PYTHONPATH=${PROJECT_SOURCE_DIR}/python:${PROJECT_SOURCE_DIR}/tests/support"
    "PYTHONDONTWRITEBYTECODE=1"
    "PCXHOST_LIBRARY=$<TARGET_FILE:pcxhost>"
    "PCXFILTER_MODULE=$<TARGET_FILE:pcx>"
    "PCXFILTER_CLI=$<TARGET_FILE:pcxfilter>"
    "PCX_TEST_DATA_DIR=${PROJECT_SOURCE_DIR}/tests/data"
    ${ARGN})
  if(PCX_PYTEST_PRELOAD)
    list(APPEND environment "LD_PRELOAD=${PCX_PYTEST_PRELOAD}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}" SKIP_RETURN_CODE 77
    LABELS unit)
endfunction()
