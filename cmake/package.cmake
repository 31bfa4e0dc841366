# CPack: the Linux .deb, made from the install rules (cpack -G DEB in the
# build folder; tools/package does it). Installed under /usr.
set(CPACK_PACKAGE_NAME tavocore)
set(CPACK_PACKAGE_VENDOR "Ovrin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Ovrin PCI analog I/O board: board API, tavoprobe and the simulated board")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ovrin software <software@ovrin.invalid>")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "tavocore, the board API of the Ovrin PCI analog I/O board, with its header,\n\
CMake package and pkg-config file; tavoprobe, a console program with hands-on\n\
tests of one board; korvane, a simulated board that a real bus-access\n\
library replaces; and the Python package tavocore.")
# The Python package needs Debian's python3 and numpy; the library does not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-matplotlib")
# The C and C++ runtimes, as dpkg-shlibdeps finds them in the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
