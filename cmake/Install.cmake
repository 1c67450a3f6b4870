# Install rules. Each library installs itself with cns_install_library(); programs with
# cns_install_program(); the top CMakeLists.txt ends with cns_install_package(), which
# writes the CMake package: find_package(CNS) gives CNS::<target> for every library.
# Every file belongs to one component, one Debian package each (cmake/Packaging.cmake):
# libs (the shared libraries), dev (headers, static and import libraries, pkg-config and
# CMake files), tools (the programs), python (the Python package).
include(CMakePackageConfigHelpers)

# Installed programs and libraries find the package's libraries relative to themselves,
# wherever the tree is installed or moved; RUNPATH (not RPATH) so LD_LIBRARY_PATH still
# overrides it. Installed into /usr (the Debian packages), the libraries are in the
# dynamic linker's own folder, and a search path of the package's own would be wrong.
file(RELATIVE_PATH cns_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
set(CNS_PROGRAM_RUNPATH "$ORIGIN/${cns_bin_to_lib}")
set(CNS_LIBRARY_RUNPATH "$ORIGIN")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(CNS_PROGRAM_RUNPATH "")
  set(CNS_LIBRARY_RUNPATH "")
endif()
if(NOT WIN32)
  add_link_options(LINKER:--enable-new-dtags)
endif()

# cns_install_library(TARGET PC_NAME NAME DESCRIPTION TEXT [REQUIRES PKGS...] HEADERS FILES...)
# Installs the library into the package's export set, its headers under include/cns/, and
# a pkg-config file NAME.pc of its own. REQUIRES names the package's other libraries it
# needs (a static library lists the shared ones it calls). An installed program includes
# a header as <cns/NAME.h>, and the library's interface header as <CNS.h> too: both
# include/cns and include are its include directories.
function(cns_install_library target)
  cmake_parse_arguments(arg "" "PC_NAME;DESCRIPTION"
                        "REQUIRES;HEADERS" ${ARGN})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${CNS_LIBRARY_RUNPATH}")
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CNS_INSTALL_INCLUDEDIR}>
                                                 $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    # Where the programs' packages find the libraries they need (cmake/Packaging.cmake).
    set_property(GLOBAL APPEND PROPERTY CNS_SHARED_LIBRARY_DIRS ${CMAKE_CURRENT_BINARY_DIR})
    if(WIN32)
      cns_version_resource(${target} "${arg_DESCRIPTION}")
    endif()
  endif()
  install(TARGETS ${target} EXPORT CNSTargets
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libs
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT libs NAMELINK_COMPONENT dev
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
  install(FILES ${arg_HEADERS} DESTINATION ${CNS_INSTALL_INCLUDEDIR} COMPONENT dev)

  file(RELATIVE_PATH PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" PC_UP "${PC_UP}")
  set(PC_NAME ${arg_PC_NAME})
  set(PC_DESCRIPTION ${arg_DESCRIPTION})
  list(JOIN arg_REQUIRES " " PC_REQUIRES)
  get_target_property(PC_LIBRARY ${target} OUTPUT_NAME)
  if(NOT PC_LIBRARY)
    set(PC_LIBRARY ${target})
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in
                 ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${PC_NAME}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()

# cns_install_program(TARGET)
function(cns_install_program target)
  get_target_property(own ${target} CNS_CARRIES_CARD_LIBRARIES)
  if(NOT own)  # one that carries them (cns_own_runtime) needs no search path
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${CNS_PROGRAM_RUNPATH}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endfunction()

function(cns_install_package)
  if(WIN32)
    install(FILES ${CNS_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT libs)
    cns_install_strip_files(${CMAKE_INSTALL_BINDIR} ${CNS_MINGW_RUNTIME_DLLS})
  endif()
  set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/CNS)
  install(EXPORT CNSTargets NAMESPACE CNS:: DESTINATION ${cmake_dir} COMPONENT dev)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CNSConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/CNSConfig.cmake INSTALL_DESTINATION ${cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/CNSConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/CNSConfig.cmake ${PROJECT_BINARY_DIR}/CNSConfigVersion.cmake
          DESTINATION ${cmake_dir} COMPONENT dev)
endfunction()
