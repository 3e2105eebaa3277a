# `docs`: the API reference from the public headers, with Doxygen. An
# undocumented public function, type or constant fails it.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(OMRA_DOCS_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/docs)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/Doxyfile.in ${CMAKE_CURRENT_BINARY_DIR}/Doxyfile @ONLY)
  file(GLOB OMRA_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/include/omra/*)
  add_custom_command(
    OUTPUT ${OMRA_DOCS_OUTPUT}/html/index.html
    COMMAND ${DOXYGEN_EXECUTABLE} ${CMAKE_CURRENT_BINARY_DIR}/Doxyfile
    DEPENDS ${OMRA_PUBLIC_HEADERS} ${CMAKE_CURRENT_SOURCE_DIR}/docs/mainpage.md
            ${CMAKE_CURRENT_SOURCE_DIR}/docs/Doxyfile.in
    COMMENT "API reference (doxygen)" VERBATIM)
  add_custom_target(docs DEPENDS ${OMRA_DOCS_OUTPUT}/html/index.html)
endif()
