# What a Windows DLL carries for callers outside MinGW: a VERSIONINFO resource, and for the
# C interface an import library in Microsoft's short-import format, which MSVC's linker and
# lld-link take with /SAFESEH (the archive that GNU ld writes holds objects without the
# SAFESEH mark, which /SAFESEH refuses).
find_program(CNS_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED
             DOC "llvm-dlltool, for the import libraries of Microsoft's format (Debian's llvm)")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CNS_DLLTOOL_MACHINE -m i386:x86-64)
else()
  # -k: the DLL exports "name" while 32-bit callers refer to the stdcall "_name@N".
  set(CNS_DLLTOOL_MACHINE -m i386 -k)
endif()

# cns_windows_def(SOURCE LINK_VARIABLE PLAIN_VARIABLE): from a GNU export list, where a 32-bit
# stdcall function is "name@N == name" (exported as "name", the import library keeping
# "name@N" for MinGW callers), the list GNU ld links this architecture's DLL with, and the
# plain one that is shipped and that llvm-dlltool reads ("name@N" on 32 bits, "name" on 64):
# "==" is GNU's alone. The 64-bit functions have no decoration.
function(cns_windows_def source link_variable plain_variable)
  get_filename_component(name ${source} NAME)
  file(STRINGS ${source} lines)
  set(gnu "")
  set(plain "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^;")  # GNU's comments say what "==" does
      string(REGEX REPLACE " == [A-Za-z_0-9]+$" "" line "${line}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        string(REGEX REPLACE "@[0-9]+$" "" line "${line}")
      endif()
      string(APPEND plain "${line}\n")
    endif()
  endforeach()
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(header "; The 64-bit DLL's exports.\n")
    set(${link_variable} ${CMAKE_CURRENT_BINARY_DIR}/plain/${name} PARENT_SCOPE)
  else()
    string(CONCAT header "; The 32-bit DLL's exports: each __stdcall function with its argument size, exported\n"
               "; without it (llvm-dlltool -k, lib's \"undecorate\" import name type).\n")
    set(${link_variable} ${source} PARENT_SCOPE)
  endif()
  string(PREPEND plain "${header}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/plain/${name} CONTENT "${plain}")
  set(${plain_variable} ${CMAKE_CURRENT_BINARY_DIR}/plain/${name} PARENT_SCOPE)
endfunction()

# cns_msvc_import_library(DEF DLL_NAME OUTPUT): OUTPUT (NAME.lib) from the export list DEF.
function(cns_msvc_import_library def dll output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CNS_LLVM_DLLTOOL} ${CNS_DLLTOOL_MACHINE} -D ${dll} -d ${def}
                             -l ${output}
                     DEPENDS ${def} VERBATIM)
endfunction()

# cns_version_resource(TARGET DESCRIPTION): a VERSIONINFO resource with the project's version
# and the module's file name, which Explorer and installers show and compare.
function(cns_version_resource target description)
  set(CNS_RC_DESCRIPTION "${description}")
  set(CNS_RC_FILENAME "${target}${CMAKE_SHARED_LIBRARY_SUFFIX}")
  set(CNS_RC_MAJOR ${PROJECT_VERSION_MAJOR})
  set(CNS_RC_MINOR ${PROJECT_VERSION_MINOR})
  set(CNS_RC_PATCH ${PROJECT_VERSION_PATCH})
  set(CNS_RC_VERSION ${PROJECT_VERSION})
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

# Installed modules and programs are stripped (the build tree keeps its debug information for
# the tests and the debugger): `cmake --install` strips unless CMAKE_INSTALL_DO_STRIP is 0.
# This rule comes before every other, so it is in force when theirs run.
install(CODE "if(NOT DEFINED CMAKE_INSTALL_DO_STRIP)\n  set(CMAKE_INSTALL_DO_STRIP 1)\nendif()")

# cns_install_strip_files(DESTINATION FILES...): installed files that are not targets (the
# C++ runtime's DLLs, which come with their debug information) stripped the same way.
function(cns_install_strip_files destination)
  foreach(file IN LISTS ARGN)
    get_filename_component(name ${file} NAME)
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
endif()")
  endforeach()
endfunction()
