# A header-only library in a cross build: the build machine's copy, its one
# folder of headers linked alone into an include folder of its own, so that
# the target's system headers stay the target's.
#
#   omra_build_machine_headers(<imported target> <cache variable> <header> <folder> <Debian package>)
#
# <header> is found below /usr/include or /usr/local/include; <folder> is the
# folder it stands in there, the one the sources name in their includes.
function(omra_build_machine_headers target var header folder package)
  find_path(${var} ${header} PATHS /usr/include /usr/local/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "${header} not found (Debian: apt-get install ${package})")
  endif()
  set(dir ${CMAKE_BINARY_DIR}/${folder}-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${${var}}/${folder} ${dir}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endfunction()
