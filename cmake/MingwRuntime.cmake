# The module and the application share one C++ runtime: libstdc++, libgcc and winpthread
# as DLLs beside them (linked statically, each module would carry its own runtime and an
# exception crossing the module boundary would end the process).
set(CNS_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    find_file(path_${dll} ${dll} PATHS /usr/i686-w64-mingw32/lib /usr/lib/gcc/i686-w64-mingw32
              PATH_SUFFIXES 12-posix NO_CMAKE_FIND_ROOT_PATH)
    set(path "${path_${dll}}")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "MinGW runtime ${dll} not found")
  endif()
  list(APPEND CNS_MINGW_RUNTIME_DLLS "${path}")
  file(COPY "${path}" DESTINATION ${CMAKE_BINARY_DIR}/bin)
endforeach()
