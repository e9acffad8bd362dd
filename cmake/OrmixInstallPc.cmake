# Writes ormix.pc at installation time (install(CODE) includes this file),
# for the prefix the files really go to: `cmake --install --prefix P` gives
# prefix=P, the Debian packages prefix=/usr. pkg-config then sees plain
# paths, and drops the system ones.
#   ORMIX_PC_IN, ORMIX_PC_LIBDIR, ORMIX_PC_INCLUDEDIR, ORMIX_PC_VERSION
set(ORMIX_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CMAKE_INSTALL_LIBDIR "${ORMIX_PC_LIBDIR}")
set(CMAKE_INSTALL_INCLUDEDIR "${ORMIX_PC_INCLUDEDIR}")
set(PROJECT_VERSION "${ORMIX_PC_VERSION}")
set(ormix_pc "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${ORMIX_PC_LIBDIR}/pkgconfig/ormix.pc")
message(STATUS "Installing: ${ormix_pc}")
configure_file("${ORMIX_PC_IN}" "${ormix_pc}" @ONLY)
