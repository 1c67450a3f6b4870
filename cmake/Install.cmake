# cmake --install: headers, libraries, cnstool, a CMake package (find_package(CNS) gives
# CNS::CNS, CNS::KESTRO and CNS::cnssim) and a pkg-config file (cns.pc).
include(CMakePackageConfigHelpers)

install(FILES include/CNS.h connection/KESTRO.h connection/KESTROIso7816.h kestro/pcsc/KESTROPcsc.h simcard/SimulatedCard.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS KESTRO CNS cnssim EXPORT CNSTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(TARGET cnstool)
  install(TARGETS cnstool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET cns-simcard)
  install(TARGETS cns-simcard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  install(FILES ${CNS_MINGW_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(CNS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/CNS)
install(EXPORT CNSTargets NAMESPACE CNS:: DESTINATION ${CNS_CMAKE_DIR})
configure_package_config_file(cmake/CNSConfig.cmake.in ${CMAKE_BINARY_DIR}/CNSConfig.cmake
                              INSTALL_DESTINATION ${CNS_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/CNSConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/CNSConfig.cmake ${CMAKE_BINARY_DIR}/CNSConfigVersion.cmake
        DESTINATION ${CNS_CMAKE_DIR})

file(RELATIVE_PATH CNS_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
configure_file(cmake/cns.pc.in ${CMAKE_BINARY_DIR}/cns.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cns.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
