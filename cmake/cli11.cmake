# CLI11, the tool's argument parser: header-only. A cross build takes the
# build machine's copy, alone in an include folder of its own, so that the
# target's system headers stay the target's.
if(CMAKE_CROSSCOMPILING)
  find_path(OMRA_CLI11_DIR CLI/CLI.hpp PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT OMRA_CLI11_DIR)
    message(FATAL_ERROR "CLI11 not found (Debian: apt-get install libcli11-dev)")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/cli11-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${OMRA_CLI11_DIR}/CLI ${dir}/CLI SYMBOLIC)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
else()
  find_package(CLI11 CONFIG REQUIRED)
endif()
