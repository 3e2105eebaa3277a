# MSVC import libraries (NAME.lib) beside MinGW's libNAME.dll.a, made from a
# .def with LLVM's dlltool, so Visual Studio and MATLAB hosts link the DLLs
# without MinGW. Without llvm-dlltool (Debian: llvm) they are left out, with a
# message.
find_program(OMRA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-19 llvm-dlltool-18
             llvm-dlltool-17 llvm-dlltool-16 llvm-dlltool-15 llvm-dlltool-14)
if(WIN32 AND NOT OMRA_LLVM_DLLTOOL)
  message(WARNING "MSVC import libraries left out: llvm-dlltool not found (apt-get install llvm)")
endif()

# omra_msvc_import_library(TARGET DEF [KILL_AT])
#   Writes <TARGET's output name>.lib next to the DLL's GNU import library.
#   KILL_AT: the .def's names carry the __stdcall size suffix, which callers'
#   symbols keep and the DLL's exported names drop (32-bit omra.dll).
function(omra_msvc_import_library target def)
  if(NOT WIN32 OR NOT OMRA_LLVM_DLLTOOL)
    return()
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(machine i386:x86-64)
  else()
    set(machine i386)
  endif()
  set(kill "")
  if("KILL_AT" IN_LIST ARGN)
    set(kill -k)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${OMRA_LLVM_DLLTOOL} -m ${machine} -d ${def} ${kill} -D $<TARGET_FILE_NAME:${target}>
            -l $<TARGET_LINKER_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.lib
    VERBATIM)
  install(FILES $<TARGET_LINKER_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.lib
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
