# Writes the Python package's API reference with pydoc into OUT: one page per
# module, and index.html linking them. Run as:
#   cmake -DPYTHON=/usr/bin/python3 -DPACKAGE=python -DOUT=dir -P python_docs.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${OUT})
file(GLOB sources RELATIVE ${PACKAGE}/omra ${PACKAGE}/omra/*.py)
set(modules omra)
foreach(source IN LISTS sources)
  string(REGEX REPLACE "\\.py$" "" module ${source})
  if(NOT module MATCHES "^_")
    list(APPEND modules omra.${module})
  endif()
endforeach()
list(SORT modules)
execute_process(COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PACKAGE} PYTHONDONTWRITEBYTECODE=1
                        ${PYTHON} -m pydoc -w ${modules}
                WORKING_DIRECTORY ${OUT} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR output MATCHES "problem in")
  message(FATAL_ERROR "pydoc failed:\n${output}")
endif()
set(links "")
foreach(module IN LISTS modules)
  string(APPEND links "<li><a href=\"${module}.html\">${module}</a></li>\n")
endforeach()
file(WRITE ${OUT}/index.html "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>omra for Python</title></head>\n<body><h1>omra for Python: API reference</h1>\n<ul>\n${links}</ul>\n</body></html>\n")
