# The module and the application share one C++ runtime: libstdc++, libgcc and winpthread
# as DLLs beside them (linked statically, each module would carry its own runtime and an
# exception crossing the module boundary would end the process). The compiler says where
# its runtime lies; libgcc's DLL is named after the unwinder: DWARF-2 on 32 bits, SEH on 64.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CNS_WINE_ARCH win64)
  set(libgcc_dll libgcc_s_seh-1.dll)
else()
  set(CNS_WINE_ARCH win32)
  set(libgcc_dll libgcc_s_dw2-1.dll)
endif()
set(CNS_MINGW_RUNTIME_DLLS "")
foreach(dll libstdc++-6.dll ${libgcc_dll} libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Not found, the compiler echoes the bare name.
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "MinGW runtime ${dll} not found by ${CMAKE_CXX_COMPILER}")
  endif()
  get_filename_component(path "${path}" REALPATH)
  list(APPEND CNS_MINGW_RUNTIME_DLLS "${path}")
  file(COPY "${path}" DESTINATION ${CMAKE_BINARY_DIR}/bin)
endforeach()
# scripts/wine-ctest.sh makes a Wine prefix of this architecture for the build folder.
file(WRITE ${CMAKE_BINARY_DIR}/wine-arch "${CNS_WINE_ARCH}\n")
