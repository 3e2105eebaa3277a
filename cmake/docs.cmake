# `docs`: the API reference from the public headers, with Doxygen (an
# undocumented public function, type or constant fails it), and the Python
# package's, with pydoc (docs/python/).
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(OMRA_DOCS_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/docs)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_CURRENT_BINARY_DIR}/Doxyfile @ONLY)
  file(GLOB OMRA_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/omra/*)
  add_custom_command(
    OUTPUT ${OMRA_DOCS_OUTPUT}/html/index.html
    COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_CURRENT_BINARY_DIR}/Doxyfile
    DEPENDS ${OMRA_PUBLIC_HEADERS} ${CMAKE_CURRENT_SOURCE_DIR}/docs/mainpage.md
            ${CMAKE_CURRENT_SOURCE_DIR}/docs/examples.md
            ${CMAKE_CURRENT_SOURCE_DIR}/docs/Doxyfile.in
    COMMENT "API reference (doxygen)" VERBATIM)
  find_program(OMRA_DOCS_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  set(OMRA_DOCS_OUTPUTS ${OMRA_DOCS_OUTPUT}/html/index.html)
  if(OMRA_DOCS_PYTHON AND NOT WIN32)
    file(GLOB OMRA_PYTHON_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/python/omra/*.py)
    add_custom_command(
      OUTPUT ${OMRA_DOCS_OUTPUT}/python/index.html
      COMMAND ${CMAKE_COMMAND} -DPYTHON=${OMRA_DOCS_PYTHON} -DPACKAGE=${CMAKE_CURRENT_SOURCE_DIR}/python
              -DOUT=${OMRA_DOCS_OUTPUT}/python -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/python_docs.cmake
      DEPENDS ${OMRA_PYTHON_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/python_docs.cmake
      COMMENT "Python API reference (pydoc)" VERBATIM)
    list(APPEND OMRA_DOCS_OUTPUTS ${OMRA_DOCS_OUTPUT}/python/index.html)
  endif()
  add_custom_target(docs DEPENDS ${OMRA_DOCS_OUTPUTS})
endif()
