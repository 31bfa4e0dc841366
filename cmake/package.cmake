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
  "tavocore, the board API of the Ovrin PCI analog I/O board, with its headers,\n\
CMake package, pkg-config file and HTML API reference; tavoprobe, a console\n\
program with hands-on tests of one board; tavodata, which checks, exports and\n\
plots the data files of its acquisition; korvane, a simulated board that a\n\
real bus-access library replaces; their manual pages; and the Python package\n\
tavocore.")
# lintian finds no error in the package (test sdk_package_lintian). The
# warnings it leaves, and why they stay:
# - link-to-shared-library-in-wrong-package, package-name-doesnt-match-sonames:
#   one package carries the library, its development files and the programs
#   (Debian would split libtavocore1, libtavocore-dev and the programs); the
#   SDK ships as one .deb, like the Windows ZIP.
# - shared-library-lacks-version (libkorvane.so): korvane keeps its one name,
#   the name a real bus-access library takes in its place.
# - pkg-config-unavailable-for-cross-compilation: the package installs in
#   /usr/lib, as the install tree does, not in the multiarch folder; the .pc
#   file serves native builds.
# - maintscript-calls-ldconfig: CPack writes postinst and postrm calling
#   ldconfig for any package with a shared library; the trigger below runs it
#   too, which does no harm.
# The Python package needs Debian's python3 and numpy; the library does not.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-matplotlib")
# The C and C++ runtimes, as dpkg-shlibdeps finds them in the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debian ships binaries without their symbol tables.
set(CPACK_STRIP_FILES ON)
# libtavocore.so.1 goes in the shlibs file, so that packages built against
# it depend on this one; korvane has no SONAME version and stays out.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# ldconfig runs through dpkg's trigger, as Debian wants it for a package
# with a shared library.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The copyright file and the changelog (gzipped without a time stamp) in
# share/doc/tavocore, as every Debian package has them.
find_program(OVRIN_GZIP gzip REQUIRED)
execute_process(COMMAND ${OVRIN_GZIP} -9nc ${CMAKE_CURRENT_LIST_DIR}/debian/changelog
                OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed: ${rc}")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/tavocore)
include(CPack)
