# Installing: the libraries with their SONAME links, the public headers, the
# tool, the README and licence (the udev rules beside the backend's build); a CMake package (find_package(omra CONFIG))
# and pkg-config files for hosts; on Windows, a zip of the same made by CPack.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OMRA_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/omra)

# Exported names: omra::omra (the 21 exports), omra::analysis, omra::static
# (the C++ API with the exports, linked statically), omra::measurement (the
# measurement workflow of omra/measurement.hpp, over the two static ones) and,
# on Linux, omra::bench (the host library). Every installed header names its
# library in tests/install/CMakeLists.txt, whose hosts link each one.
set_target_properties(omra_static PROPERTIES EXPORT_NAME static)
set(OMRA_INSTALL_TARGETS omra omra_static)
if(TARGET omra_analysis)
  set_target_properties(omra_analysis PROPERTIES EXPORT_NAME analysis)
  set_target_properties(omra_analysis_static PROPERTIES EXPORT_NAME analysis_static)
  list(APPEND OMRA_INSTALL_TARGETS omra_analysis omra_analysis_static)
endif()
# The measurement workflow, the instruments under its sweeps
# (omra/instruments.hpp) and the simulated generator a sweep on a simulated
# bench starts (omra/simulated_generator.hpp): omra::measurement,
# omra::instruments, omra::sim_generator.
foreach(target IN ITEMS omra_measurement omra_instruments omra_sim_generator)
  if(TARGET ${target})
    string(REGEX REPLACE "^omra_" "" name ${target})
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
    list(APPEND OMRA_INSTALL_TARGETS ${target})
  endif()
endforeach()
if(TARGET omra_bench)
  set_target_properties(omra_bench PROPERTIES EXPORT_NAME bench)
  list(APPEND OMRA_INSTALL_TARGETS omra_bench)
endif()
# The run records the workflow keeps (omra::records_static, under
# omra::measurement where the build has them).
if(TARGET omra_records_static)
  set_target_properties(omra_records_static PROPERTIES EXPORT_NAME records_static)
  list(APPEND OMRA_INSTALL_TARGETS omra_records_static)
endif()
# Run records' C form (omra::records), for hosts in other languages.
if(TARGET omra_records)
  set_target_properties(omra_records PROPERTIES EXPORT_NAME records)
  list(APPEND OMRA_INSTALL_TARGETS omra_records)
endif()
# The build tree's include folders are the build's alone; installed, a target
# sees the installed headers.
foreach(target IN LISTS OMRA_INSTALL_TARGETS)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  set(wrapped)
  foreach(dir IN LISTS dirs)
    if(dir MATCHES "^\\$<" OR NOT IS_ABSOLUTE "${dir}")
      list(APPEND wrapped "${dir}")
    else()
      list(APPEND wrapped "$<BUILD_INTERFACE:${dir}>")
    endif()
  endforeach()
  list(APPEND wrapped "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  list(REMOVE_DUPLICATES wrapped)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${wrapped}")
endforeach()

install(TARGETS ${OMRA_INSTALL_TARGETS} EXPORT omraTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The headers of libraries this build left out stay behind.
set(OMRA_HEADER_EXCLUDES)
if(NOT TARGET omra_bench)
  list(APPEND OMRA_HEADER_EXCLUDES PATTERN bench.h EXCLUDE PATTERN sweep.h EXCLUDE)
endif()
if(NOT TARGET omra_records)
  list(APPEND OMRA_HEADER_EXCLUDES PATTERN records.h EXCLUDE PATTERN records.hpp EXCLUDE
       PATTERN run_record.hpp EXCLUDE)
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/omra DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        ${OMRA_HEADER_EXCLUDES})
install(FILES ${OMRA_GENERATED_INCLUDE_DIR}/omra/version.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/omra)
if(WIN32)
  # The export lists, for hosts that make their own import libraries.
  install(FILES ${OMRA_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(EXISTS ${PROJECT_SOURCE_DIR}/src/analysis/omra_analysis.def)
    install(FILES ${PROJECT_SOURCE_DIR}/src/analysis/omra_analysis.def
            DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
endif()
if(TARGET omra_tool)
  install(TARGETS omra_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# What the static library links besides its own code, found again by a host.
set(OMRA_CONFIG_DEPENDENCIES "")
set(OMRA_PC_STATIC_REQUIRES "")
if(TARGET PkgConfig::OMRA_USB)
  set(OMRA_CONFIG_DEPENDENCIES [=[
find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::OMRA_USB)
  pkg_check_modules(OMRA_USB REQUIRED IMPORTED_TARGET libftdi1 libusb-1.0)
endif()]=])
  set(OMRA_PC_STATIC_REQUIRES "libftdi1 libusb-1.0")
endif()
set(OMRA_PC_MEASUREMENT_LIBS "-lomra_measurement")
set(OMRA_PC_MEASUREMENT_REQUIRES "omra-static")
if(TARGET omra_sim_generator)
  string(APPEND OMRA_CONFIG_DEPENDENCIES "\nfind_dependency(Threads)")
  string(APPEND OMRA_PC_MEASUREMENT_LIBS " -lomra_sim_generator")
endif()
string(APPEND OMRA_PC_MEASUREMENT_LIBS " -lomra_instruments -lomra_analysis_static")
if(TARGET omra_records_static)
  # The records' SQLite store, its digests and, where found, PostgreSQL.
  string(APPEND OMRA_CONFIG_DEPENDENCIES [=[

find_dependency(SQLite3)
find_dependency(ZLIB)
find_dependency(OpenSSL COMPONENTS Crypto)
find_dependency(nlohmann_json 3)]=])
  string(REPLACE "-lomra_measurement" "-lomra_measurement -lomra_records_static" OMRA_PC_MEASUREMENT_LIBS
         "${OMRA_PC_MEASUREMENT_LIBS}")
  string(APPEND OMRA_PC_MEASUREMENT_REQUIRES " sqlite3 zlib libcrypto")
  get_target_property(OMRA_RECORDS_LINKS omra_records_static INTERFACE_LINK_LIBRARIES)
  if("${OMRA_RECORDS_LINKS}" MATCHES "PkgConfig::OMRA_LIBPQ")
    string(APPEND OMRA_CONFIG_DEPENDENCIES [=[

find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::OMRA_LIBPQ)
  pkg_check_modules(OMRA_LIBPQ REQUIRED IMPORTED_TARGET libpq)
endif()]=])
    string(APPEND OMRA_PC_MEASUREMENT_REQUIRES " libpq")
  endif()
endif()
if(TARGET omra_instruments)
  get_target_property(OMRA_INSTRUMENTS_LINKS omra_instruments LINK_LIBRARIES)
endif()
if("${OMRA_INSTRUMENTS_LINKS}" MATCHES "PkgConfig::OMRA_LXI")
  # The instruments' VXI-11 transport, linked where the build found it.
  string(APPEND OMRA_CONFIG_DEPENDENCIES [=[

find_dependency(PkgConfig)
if(NOT TARGET PkgConfig::OMRA_LXI)
  pkg_check_modules(OMRA_LXI REQUIRED IMPORTED_TARGET liblxi)
  pkg_check_modules(OMRA_TIRPC REQUIRED IMPORTED_TARGET libtirpc)
endif()]=])
  string(APPEND OMRA_PC_MEASUREMENT_REQUIRES " liblxi libtirpc")
endif()

install(EXPORT omraTargets NAMESPACE omra:: DESTINATION ${OMRA_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/omraConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/omraConfig.cmake INSTALL_DESTINATION ${OMRA_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/omraConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/omraConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/omraConfigVersion.cmake
        DESTINATION ${OMRA_INSTALL_CMAKEDIR})

# pkg-config: omra (the 21 exports), omra-analysis, omra-static for C++
# hosts of the static library, and omra-measurement for the workflow.
get_target_property(OMRA_STATIC_LINK omra_static INTERFACE_LINK_LIBRARIES)
set(OMRA_PC_STATIC_LIBS "")
foreach(lib IN LISTS OMRA_STATIC_LINK)
  if(lib MATCHES "^-" OR NOT lib MATCHES "::|\\$<")
    if(lib AND NOT lib MATCHES "NOTFOUND")
      string(APPEND OMRA_PC_STATIC_LIBS " ${lib}")
    endif()
  endif()
endforeach()
# Relocatable: the prefix is found from where the .pc file lies.
file(RELATIVE_PATH OMRA_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" OMRA_PC_TO_PREFIX "${OMRA_PC_TO_PREFIX}")
set(OMRA_PC_PREFIX "\${pcfiledir}/${OMRA_PC_TO_PREFIX}")
foreach(pc omra omra-analysis omra-static omra-measurement)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/${pc}.pc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The Windows zips (win32, win64): what `cmake --install` puts in place, packed by CPack. The
# stand-in device libraries of the test suite have no install rule, so they
# never reach it.
set(CPACK_PACKAGE_NAME omra)
set(CPACK_PACKAGE_VENDOR omra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hardware access and measurement for an ADC test bench")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP)
set(CPACK_SOURCE_GENERATOR TGZ)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
elseif(WIN32)
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
