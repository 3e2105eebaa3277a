# GoogleTest and GoogleMock for the Windows suite, built from Debian's sources
# with the same cross compiler. Their code is not ours to hold to -Werror.
set(OMRA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build the Windows suite with")
if(NOT EXISTS ${OMRA_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources at ${OMRA_GOOGLETEST_SOURCE} (Debian: apt-get install googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
get_directory_property(omra_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${OMRA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${omra_saved_options}")
