# nlohmann's JSON library, the tool's JSON output: header-only, so a cross
# build takes the build machine's copy.
if(CMAKE_CROSSCOMPILING)
  include(${CMAKE_CURRENT_LIST_DIR}/build_machine_headers.cmake)
  omra_build_machine_headers(nlohmann_json::nlohmann_json OMRA_NLOHMANN_JSON_DIR nlohmann/json.hpp nlohmann
                             nlohmann-json3-dev)
else()
  find_package(nlohmann_json 3 CONFIG REQUIRED)
endif()
