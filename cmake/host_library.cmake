# The host library: the 21 exports and the C form of the bench's C++ API, in
# one shared library, so that a host in another language has one platform
# binding for both (libomra.so keeps the 21 exports alone).
if(NOT WIN32)
  file(GLOB OMRA_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/host/*.cpp)
  add_library(omra_bench SHARED $<TARGET_OBJECTS:omra_objects> ${OMRA_HOST_SOURCES})
  target_include_directories(omra_bench PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_include_directories(omra_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  # The measurement workflow, written once for the tool, the page and hosts
  # in other languages; its own archives add nothing the objects above hold.
  target_link_libraries(omra_bench PRIVATE PkgConfig::OMRA_USB omra_measurement)
  set_target_properties(omra_bench PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/omra_bench.map
       "{\n  global: ${OMRA_EXPORTS_JOINED}; omra_*;\n  local: *;\n};\n")
  target_link_options(omra_bench PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/omra_bench.map -Wl,--no-undefined)
  set_property(TARGET omra_bench APPEND PROPERTY LINK_DEPENDS
               ${CMAKE_CURRENT_BINARY_DIR}/omra_bench.map)
endif()
