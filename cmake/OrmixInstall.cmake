# What `cmake --install` puts in place, under the chosen prefix:
#
#   include/ormix.h                      the public header
#   include/ormix_protocol.h             the header for protocol library authors
#   lib/libORMIXW64.so.3(.45)            the library (Linux), SONAME libORMIXW64.so.3
#   lib/libORMIXW64.so                   its development link
#   bin/ORMIXW64.dll, lib/libORMIXW64.dll.a   the DLL and its import library (Windows)
#   bin/ormix[.exe]                      the tool for integrators
#   lib/corvalinden/ormix/ormixsim.*     the simulated protocol library: with
#                                        PROGRAMW6432=<prefix>/lib the library
#                                        looks for protocol libraries there
#   lib/cmake/ORMIX/                     find_package(ORMIX): ORMIX::ORMIXW64,
#                                        ORMIX::ormix, ORMIX::ormixsim,
#                                        ORMIX::protocol (the header alone),
#                                        ORMIX_PROTOCOL_DIR
#   lib/pkgconfig/ormix.pc               pkg-config --cflags --libs ormix
#   share/man/man1, man3, man5           ormix(1), ormix(3), ormix.ini(5)
#
# (lib is CMAKE_INSTALL_LIBDIR, bin CMAKE_INSTALL_BINDIR, include
# CMAKE_INSTALL_INCLUDEDIR.)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORMIX_PROTOCOL_INSTALL_DIR lib/corvalinden/ormix)
set(ORMIX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ORMIX)

install(TARGETS ORMIXW64 EXPORT ORMIXTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ormix.h ${PROJECT_SOURCE_DIR}/include/ormix_protocol.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# A protocol library is loaded by path, never linked: it goes where the
# library looks for protocol libraries, not beside the shared libraries.
set_target_properties(ormix_sim PROPERTIES EXPORT_NAME ormixsim)
install(TARGETS ormix_sim EXPORT ORMIXTargets LIBRARY DESTINATION ${ORMIX_PROTOCOL_INSTALL_DIR})
if(TARGET ormix)
  install(TARGETS ormix EXPORT ORMIXTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(EXPORT ORMIXTargets NAMESPACE ORMIX:: DESTINATION ${ORMIX_CMAKE_INSTALL_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/ORMIXConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ORMIXConfig.cmake
  INSTALL_DESTINATION ${ORMIX_CMAKE_INSTALL_DIR}
  PATH_VARS ORMIX_PROTOCOL_INSTALL_DIR CMAKE_INSTALL_INCLUDEDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ORMIXConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ORMIXConfig.cmake ${PROJECT_BINARY_DIR}/ORMIXConfigVersion.cmake
  DESTINATION ${ORMIX_CMAKE_INSTALL_DIR})

# ormix.pc finds its prefix from its own place, so the installed tree can be
# moved as a whole.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ORMIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ORMIX_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" ORMIX_PC_UP "${ORMIX_PC_UP}")
  set(ORMIX_PC_PREFIX "\${pcfiledir}/${ORMIX_PC_UP}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/ormix.pc.in ${PROJECT_BINARY_DIR}/ormix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ormix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual pages: the tool, the installation file, the C interface.
install(FILES ${PROJECT_SOURCE_DIR}/man/ormix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/ormix.ini.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${PROJECT_SOURCE_DIR}/man/ormix.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
