# What cpack makes of the installed tree, in the build folder (`cpack -B DIR`):
# on Linux one Debian package per install component (cmake/Install.cmake), configured for
# /usr (-DCMAKE_INSTALL_PREFIX=/usr, so that the libraries go to the multiarch folder);
# on Windows one zip of the whole tree per architecture.
set(CPACK_PACKAGE_NAME cns)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "CNS card library developers")
set(CPACK_PACKAGE_CONTACT "CNS card library developers <cns-dev@example.org>")
set(CPACK_STRIP_FILES ON)
set(package_dir ${PROJECT_SOURCE_DIR}/cmake/package)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME cns-${PROJECT_VERSION}-${CNS_WINE_ARCH})
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)  # bin\, lib\, include\ and README.txt at the top
  configure_file(${package_dir}/README-windows.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT libs)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL libs dev tools python)
if(TARGET cns_java)
  list(APPEND CPACK_COMPONENTS_ALL java)  # when a JDK and JNA built the jar
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(version ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})  # CPack adds the release
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_LIBS_PACKAGE_NAME libcns1)
set(CPACK_DEBIAN_LIBS_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBS_PACKAGE_SHLIBDEPS ON)  # libc6, libstdc++6, libpcsclite1, libssl3
set(CPACK_DEBIAN_LIBS_PACKAGE_RECOMMENDS pcscd)
set(CPACK_DEBIAN_LIBS_DESCRIPTION "CNS smart-card library: shared libraries
The Italian national services card (CNS) read over PC/SC: PIN verification,
the certificate and the holder's personal data. This package holds the card
library (libCNS), its connection library (libKESTRO) and the C interface
(libcnsc).")
# Debian's rules for shared libraries: a shlibs file for the packages built against them,
# and the ldconfig trigger rather than maintainer scripts (CPack's own postinst and postrm
# calling ldconfig are taken out by package/NoMaintainerScripts.cmake).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_EXTRA ${package_dir}/triggers)
set(CPACK_DEBIAN_LIBS_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${package_dir}/NoMaintainerScripts.cmake)

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcns-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# cnsholder is a static library that decodes certificates with libcrypto.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libcns1 (= ${version}), libssl-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "CNS smart-card library: development files
Headers (include/cns), pkg-config files (cns, kestro, cnssim, cnsholder,
cnsc), the CMake package (find_package(CNS)) and the static libraries of the
simulated card (cnssim) and of the holder's data and checks (cnsholder).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cnstool)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libcns1 (= ${version})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "pcscd")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "vsmartcard-vpcd")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "CNS smart-card command-line tool
cnstool verifies the PIN of an Italian national services card (CNS) and
shows its certificate and the holder's personal data and checks; cnstool demo
runs on a built-in simulated card. cns-simcard plugs the simulated card into
the vpcd virtual reader. cns-bridge lets web pages of allowed origins read the
card through a local HTTP service (a systemd user unit starts it at login).")
# The programs' libraries are in libcns1, not yet installed while this package is built.
get_property(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS GLOBAL PROPERTY CNS_SHARED_LIBRARY_DIRS)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-cnscard)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libcns1 (>= ${version})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "CNS smart-card library for Python 3
The Python package cnscard: the Italian national services card (CNS) from
Python, over the C interface of libcns1 (PIN, certificate, personal data,
holder checks).")

set(CPACK_DEBIAN_JAVA_PACKAGE_NAME libcns-java)
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JAVA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "libcns1 (>= ${version}), libjna-java")
set(CPACK_DEBIAN_JAVA_DESCRIPTION "CNS smart-card library for Java
The jar cns.jar (package cns): the Italian national services card (CNS) from
Java, through JNA over the C interface of libcns1 (PIN, certificate, personal
data, holder checks).")

# The Python wheel (cmake/package/BuildWheel.cmake), into wheel/ of the build folder.
if(TARGET cnsc)
  find_program(CNS_READELF NAMES readelf REQUIRED)
  add_custom_target(wheel
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DSOURCE_DIR=${CNS_PYTHON_PACKAGE} -DOUT=${PROJECT_BINARY_DIR}/wheel
            -DLIBDIR=${CMAKE_INSTALL_LIBDIR} -DPYTHON=/usr/bin/python3 -DREADELF=${CNS_READELF}
            -P ${package_dir}/BuildWheel.cmake
    DEPENDS cnsc cnscard_package VERBATIM)
endif()

# Each package's copyright and changelog, as Debian wants them.
string(TIMESTAMP CNS_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${package_dir}/changelog.Debian ${PROJECT_BINARY_DIR}/package/changelog.Debian)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/package/changelog.Debian
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the Debian changelog failed")
endif()
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${package_dir}/copyright ${PROJECT_BINARY_DIR}/package/changelog.Debian.gz
          DESTINATION ${doc} COMPONENT ${component})
endforeach()
include(CPack)
