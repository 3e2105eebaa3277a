# Writes the .def that links omra.dll: every name of the export list with the
# __stdcall size suffix the compiler gave it (read from the objects with nm).
# Linked with --kill-at, the DLL exports the plain names while its import
# library keeps the decorated symbols that callers of omra.h refer to.
#   -DNM=  -DLIST=<plain .def>  -DOUT=<generated .def>  -DOBJECTS=<a|b|c>
string(REPLACE "|" ";" objects "${OBJECTS}")
include(${CMAKE_CURRENT_LIST_DIR}/export_list.cmake)
omra_read_export_list(${LIST} wanted)

set(defined "")
foreach(object IN LISTS objects)
  execute_process(COMMAND ${NM} --defined-only -g ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REGEX MATCHALL "[ \t]T[ \t]_omra[A-Za-z]+@[0-9]+" found "${symbols}")
  foreach(f IN LISTS found)
    string(REGEX REPLACE "^.*_(omra[A-Za-z]+@[0-9]+)$" "\\1" f "${f}")
    list(APPEND defined ${f})
  endforeach()
endforeach()

set(text "LIBRARY omra.dll\nEXPORTS\n")
foreach(name IN LISTS wanted)
  set(match "")
  foreach(d IN LISTS defined)
    if(d MATCHES "^${name}@[0-9]+$")
      set(match ${d})
    endif()
  endforeach()
  if(match STREQUAL "")
    message(FATAL_ERROR "${name} is listed in ${LIST} but no object defines it as __stdcall")
  endif()
  string(APPEND text "${match}\n")
endforeach()

# Rewrite only on change, so an unchanged list does not relink.
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
