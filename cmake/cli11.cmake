# CLI11, the tool's argument parser: header-only, so a cross build takes the
# build machine's copy.
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/build_machine_headers.cmake)
  omra_build_machine_headers(CLI11::CLI11 OMRA_CLI11_DIR CLI/CLI.hpp CLI libcli11-dev)
else()
  find_package(CLI11 CONFIG REQUIRED)
endif()
