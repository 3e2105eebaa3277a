# nlohmann's JSON library, the tool's JSON output: header-only. A cross build
# takes the build machine's copy, alone in an include folder of its own, as
# for CLI11.
if(CMAKE_CROSSCOMPILING)
  find_path(OMRA_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include /usr/local/include
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT OMRA_NLOHMANN_JSON_DIR)
    message(FATAL_ERROR "nlohmann/json.hpp not found (Debian: apt-get install nlohmann-json3-dev)")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/nlohmann-json-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${OMRA_NLOHMANN_JSON_DIR}/nlohmann ${dir}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
else()
  find_package(nlohmann_json 3 CONFIG REQUIRED)
endif()
