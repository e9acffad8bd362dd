# Writes ormixd's systemd unit at installation time (install(CODE) includes
# this file), naming the service where it really goes: `cmake --install
# --prefix P` puts the unit in P/lib/systemd/system with ExecStart=P/sbin/ormixd;
# the prefix /usr (the Debian package) puts it in /lib/systemd/system, where
# Debian 12 keeps system units.
#   ORMIX_UNIT_IN, ORMIX_UNIT_SBINDIR
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(unit_dir "/lib/systemd/system")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
set(ORMIXD_PATH "${CMAKE_INSTALL_PREFIX}/${ORMIX_UNIT_SBINDIR}/ormixd")
set(unit "$ENV{DESTDIR}${unit_dir}/ormixd.service")
message(STATUS "Installing: ${unit}")
configure_file("${ORMIX_UNIT_IN}" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
