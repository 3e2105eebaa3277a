# The calls that register the platforms of the backends compiled in.
#
# Each backend registers its platforms (omra::registerPlatform) from one
# function of its own, `void NAMESPACE::NAME()`, defined in its sources. The
# library's CMakeLists.txt lists those functions' qualified names in
# OMRA_PLATFORM_REGISTRATIONS, beside the selection of the backend's sources;
# this writes the frame's registerBuiltinPlatforms(), which declares and calls
# each in the order given (the order of platformNames()).
function(omra_write_platform_registrations template output)
  set(OMRA_PLATFORM_DECLARATIONS "")
  set(OMRA_PLATFORM_CALLS "")
  foreach(function IN LISTS ARGN)
    if(NOT function MATCHES "^([A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*)::([A-Za-z_][A-Za-z0-9_]*)$")
      message(FATAL_ERROR "A platform registration is a qualified function name "
                          "(omra::backend::registerPlatforms), not '${function}'")
    endif()
    string(APPEND OMRA_PLATFORM_DECLARATIONS
           "namespace ${CMAKE_MATCH_1} {\nvoid ${CMAKE_MATCH_3}();\n}\n")
    string(APPEND OMRA_PLATFORM_CALLS "    ::${function}();\n")
  endforeach()
  configure_file(${template} ${output} @ONLY)
endfunction()
