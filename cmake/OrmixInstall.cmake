# What `cmake --install` puts in place, under the chosen prefix, in three
# components (the three Debian packages; the Windows zip holds all three):
#
# Runtime (libormixw64-3)
#   lib/libORMIXW64.so.3.45, .so.3       the library (Linux), SONAME libORMIXW64.so.3
#   bin/ORMIXW64.dll                     the DLL, with its version resource (Windows)
# Development (libormixw64-dev)
#   include/ormix.h                      the public header
#   include/ormix_protocol.h             the header for protocol library authors
#   include/ormix_protocol_ini.h         their reader of the installation file
#   lib/libORMIXW64.so                   the development link (Linux)
#   lib/libORMIXW64.dll.a                the GNU import library (Windows)
#   lib/ORMIXW64.lib, lib/ORMIXW64.def   the MSVC import library and its .def (Windows)
#   lib/cmake/ORMIX/                     find_package(ORMIX): ORMIX::ORMIXW64,
#                                        ORMIX::protocol (the headers alone),
#                                        ORMIX_PROTOCOL_DIR
#   lib/pkgconfig/ormix.pc               pkg-config --cflags --libs ormix
#   share/ormix/mingw-w64.cmake          the toolchain file for Windows clients
#   share/man/man3                       ormix(3)
#   <doc>/examples/protocol-template/    a protocol library to start from
# Tools (ormix-tools)
#   bin/ormix[.exe]                      the tool for integrators
#   sbin/ormixd, bin/ormixd.exe          the service
#   /lib/systemd/system/ormixd.service   its systemd unit (prefix /usr; else
#                                        <prefix>/lib/systemd/system), disabled
#   lib/corvalinden/ormix/ormixsim.*     the simulated protocol library: with
#                                        PROGRAMW6432=<prefix>/lib the library
#                                        looks for protocol libraries there
#   lib/cmake/ORMIX/ORMIXToolsTargets*   ORMIX::ormix, ORMIX::ormixsim
#   share/man/man1, man5, man8           ormix(1), ormix.ini(5), ormixd(8)
#   <doc>/README.md, <doc>/examples/ormix.ini
#
# (lib is CMAKE_INSTALL_LIBDIR, bin CMAKE_INSTALL_BINDIR, include
# CMAKE_INSTALL_INCLUDEDIR; <doc> is share/doc/<package> on Linux and the
# top of the tree on Windows.) Anything else installed with COMPONENT Tools
# goes into ormix-tools and the zip without more: ormix_install_man() prepares a manual page,
# ORMIX_TOOLS_DOC_DIR is the place of documents.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORMIX_PROTOCOL_INSTALL_DIR lib/corvalinden/ormix)
set(ORMIX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ORMIX)
# The Debian package names, after the SONAME.
set(ORMIX_RUNTIME_PACKAGE libormixw64-${PROJECT_VERSION_MAJOR})
set(ORMIX_DEVELOPMENT_PACKAGE libormixw64-dev)
set(ORMIX_TOOLS_PACKAGE ormix-tools)
if(WIN32)
  set(ORMIX_RUNTIME_DOC_DIR .)
  set(ORMIX_DEVELOPMENT_DOC_DIR .)
  set(ORMIX_TOOLS_DOC_DIR .)
else()
  set(ORMIX_RUNTIME_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORMIX_RUNTIME_PACKAGE})
  set(ORMIX_DEVELOPMENT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORMIX_DEVELOPMENT_PACKAGE})
  set(ORMIX_TOOLS_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ORMIX_TOOLS_PACKAGE})
  endif()

# ormix_install_man(<page> <component>): installs man/<page> (ormix.1,
# ormix.ini.5, ...) into the section its name ends with, with the project's
# version in its .TH line, compressed on Linux.
find_program(ORMIX_GZIP gzip)
add_custom_target(ormix_man_pages ALL)
function(ormix_install_man page component)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section "${page}")
  set(out ${PROJECT_BINARY_DIR}/man/${page})
  set(gzip)
  if(NOT WIN32)
    if(NOT ORMIX_GZIP)
      message(FATAL_ERROR "gzip is needed to install the manual pages")
    endif()
    set(out ${out}.gz)
    set(gzip -DGZIP=${ORMIX_GZIP})
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/man/${page} -DOUT=${out}
            -DVERSION=${PROJECT_VERSION} ${gzip} -P ${PROJECT_SOURCE_DIR}/cmake/OrmixManPage.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_SOURCE_DIR}/cmake/OrmixManPage.cmake VERBATIM)
  string(MAKE_C_IDENTIFIER "ormix_man_${page}" target)
  add_custom_target(${target} DEPENDS ${out})
  add_dependencies(ormix_man_pages ${target})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# ------------------------------------------------------------ Runtime
install(TARGETS ORMIXW64 EXPORT ORMIXTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# -------------------------------------------------------- Development
install(FILES ${PROJECT_SOURCE_DIR}/include/ormix.h ${PROJECT_SOURCE_DIR}/include/ormix_protocol.h
  ${PROJECT_SOURCE_DIR}/include/ormix_protocol_ini.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
if(WIN32)
  install(FILES ${ORMIX_MSVC_IMPORT_LIBRARY} ${ORMIX_SRC}/ORMIXW64.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()
install(EXPORT ORMIXTargets NAMESPACE ORMIX:: DESTINATION ${ORMIX_CMAKE_INSTALL_DIR}
  COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ORMIXConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ORMIXConfig.cmake
  INSTALL_DESTINATION ${ORMIX_CMAKE_INSTALL_DIR}
  PATH_VARS ORMIX_PROTOCOL_INSTALL_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ORMIXConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ORMIXConfig.cmake ${PROJECT_BINARY_DIR}/ORMIXConfigVersion.cmake
  DESTINATION ${ORMIX_CMAKE_INSTALL_DIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
  DESTINATION ${CMAKE_INSTALL_DATADIR}/ormix COMPONENT Development)

if(WIN32)
  # A zip is unpacked anywhere: ormix.pc finds its prefix from its own place.
  file(RELATIVE_PATH ORMIX_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" ORMIX_PC_UP "${ORMIX_PC_UP}")
  set(ORMIX_PC_PREFIX "\${pcfiledir}/${ORMIX_PC_UP}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/ormix.pc.in ${PROJECT_BINARY_DIR}/ormix.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ormix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT Development)
else()
  install(CODE "set(ORMIX_PC_IN \"${PROJECT_SOURCE_DIR}/cmake/ormix.pc.in\")
    set(ORMIX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(ORMIX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(ORMIX_PC_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/OrmixInstallPc.cmake\")" COMPONENT Development)
endif()
ormix_install_man(ormix.3 Development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/protocol-template
  DESTINATION ${ORMIX_DEVELOPMENT_DOC_DIR}/examples COMPONENT Development)

# -------------------------------------------------------------- Tools
# A protocol library is loaded by path, never linked: it goes where the
# library looks for protocol libraries, not beside the shared libraries.
set_target_properties(ormix_sim PROPERTIES EXPORT_NAME ormixsim)
install(TARGETS ormix_sim EXPORT ORMIXToolsTargets
  LIBRARY DESTINATION ${ORMIX_PROTOCOL_INSTALL_DIR} COMPONENT Tools)
if(TARGET ormix)
  install(TARGETS ormix EXPORT ORMIXToolsTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT Tools)
endif()
install(EXPORT ORMIXToolsTargets NAMESPACE ORMIX:: DESTINATION ${ORMIX_CMAKE_INSTALL_DIR}
  COMPONENT Tools)
ormix_install_man(ormix.1 Tools)
ormix_install_man(ormix.ini.5 Tools)
# The service, its manual page and, on Linux, its systemd unit (installed
# disabled: the site enables it).
if(WIN32)
  install(TARGETS ormixd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Tools)
else()
  install(TARGETS ormixd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT Tools)
  install(CODE "set(ORMIX_UNIT_IN \"${PROJECT_SOURCE_DIR}/service/ormixd/ormixd.service.in\")
    set(ORMIX_UNIT_SBINDIR \"${CMAKE_INSTALL_SBINDIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/OrmixInstallUnit.cmake\")" COMPONENT Tools)
endif()
ormix_install_man(ormixd.8 Tools)
# The example installation names the simulated library as this system
# spells it.
file(READ ${PROJECT_SOURCE_DIR}/examples/example_ormix.ini ORMIX_EXAMPLE_INI)
string(REPLACE "NomLib=ormixsim.so" "NomLib=ormixsim${CMAKE_SHARED_MODULE_SUFFIX}" ORMIX_EXAMPLE_INI
  "${ORMIX_EXAMPLE_INI}")
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/example/ormix.ini CONTENT "${ORMIX_EXAMPLE_INI}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/examples/example_ormix.ini)
install(FILES ${PROJECT_BINARY_DIR}/example/ormix.ini DESTINATION ${ORMIX_TOOLS_DOC_DIR}/examples
  COMPONENT Tools)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${ORMIX_TOOLS_DOC_DIR} COMPONENT Tools)

# The Debian packages' own files: the copyright notice and the changelog in
# each package's documentation directory.
if(NOT WIN32)
  string(TIMESTAMP ORMIX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
    @ONLY)
  set(ORMIX_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${ORMIX_CHANGELOG_GZ}
    COMMAND ${ORMIX_GZIP} -9nkf ${PROJECT_BINARY_DIR}/packaging/changelog
    DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog VERBATIM)
  add_custom_target(ormix_changelog ALL DEPENDS ${ORMIX_CHANGELOG_GZ})
  foreach(component Runtime Development Tools)
    string(TOUPPER ${component} upper)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${ORMIX_CHANGELOG_GZ}
      DESTINATION ${ORMIX_${upper}_DOC_DIR} COMPONENT ${component})
  endforeach()
endif()
