# The packages a site installs, made with `cpack` in a build directory:
#
#   Linux    three Debian packages, one per install component:
#              libormixw64-3      Runtime      the shared object
#              libormixw64-dev    Development  headers, link, CMake package, ormix.pc, ormix(3)
#              ormix-tools        Tools        ormix, the simulated library, ormix(1),
#                                              ormix.ini(5), README, example ormix.ini
#            configure with -DCMAKE_INSTALL_PREFIX=/usr (the multiarch library
#            directory and paths of a Debian system)
#   Windows  one zip, ORMIX-<version>-win64.zip, holding every component
#
# Whatever is installed with one of the three components lands in its
# package; nothing here lists files. The version is the project's.
set(CPACK_PACKAGE_NAME ORMIX)
set(CPACK_PACKAGE_VENDOR "ORMIX developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tools)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ORMIX-${PROJECT_VERSION}-win64)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  # Installed with DESTDIR: CMAKE_INSTALL_PREFIX stays /usr while the files
  # are staged, so ormix.pc and the absolute destinations come out right.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORMIX_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Dependencies from the binaries themselves (dpkg-shlibdeps), and the
  # shlibs file that lets other packages depend on this SONAME.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ORMIX_RUNTIME_PACKAGE})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ORMIX_DEVELOPMENT_PACKAGE})
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ORMIX_TOOLS_PACKAGE})
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime)
  # The runtime package has dpkg refresh the linker cache through a trigger,
  # as Debian wants, in place of the ldconfig calls CPack writes into a
  # postinst and postrm of its own. Naming the two scripts here stops CPack
  # from writing them; they do not exist, so the package has none.
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/runtime/triggers
    ${PROJECT_SOURCE_DIR}/packaging/runtime/postinst ${PROJECT_SOURCE_DIR}/packaging/runtime/postrm)
endif()

# Each description: a synopsis line, then the long text.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "reader access manager library
ORMIX lets applications share card readers: sessions, exclusive use and
exchanges, served by one protocol library per reader protocol and set up
by ormix.ini. This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "reader access manager library - development files
ORMIX lets applications share card readers: sessions, exclusive use and
exchanges, served by one protocol library per reader protocol and set up
by ormix.ini. This package holds what a client program or a protocol
library is built with: the headers, the CMake package, the pkg-config
file, the manual page of the C interface and a protocol library template.")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "reader access manager - tools for integrators
ORMIX lets applications share card readers: sessions, exclusive use and
exchanges, served by one protocol library per reader protocol and set up
by ormix.ini. This package holds the ormix tool (check an installation,
decode traces and call logs, probe a protocol library), a simulated
protocol library and an example ormix.ini.")

include(CPack)
