# What `cmake --install` puts in place: the public headers, tavocore with the
# simulated korvane it loads, tavoprobe, a CMake package (find_package(tavocore)
# gives tavocore::tavocore), a pkg-config file and the Python package. CPack makes the .deb from
# the same rules (cmake/package.cmake).
include(CMakePackageConfigHelpers)

set(OVRIN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavocore)

# A library finds korvane beside itself, whoever loads it.
if(NOT WIN32)
  set_target_properties(tavocore korvane PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()

install(FILES
    ${PROJECT_SOURCE_DIR}/include/tavocore.h
    ${PROJECT_SOURCE_DIR}/include/tavocore_records.h
    ${PROJECT_SOURCE_DIR}/include/tavocore_regs.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(TARGETS tavocore EXPORT tavocoreTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# korvane is loaded, never linked by a host application: no import library.
install(TARGETS korvane
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} EXCLUDE_FROM_ALL)
install(TARGETS tavoprobe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT tavocoreTargets NAMESPACE tavocore:: DESTINATION ${OVRIN_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tavocoreConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/tavocoreConfig.cmake
  INSTALL_DESTINATION ${OVRIN_CMAKE_PACKAGE_DIR})
# The version file also refuses a package built for another pointer size.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tavocoreConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavocoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tavocoreConfigVersion.cmake
  DESTINATION ${OVRIN_CMAKE_PACKAGE_DIR})

# tavocore.pc names its prefix relative to its own folder, so an install tree
# can move (an unpacked archive, --prefix at install time).
set(OVRIN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH OVRIN_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${OVRIN_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OVRIN_PC_TO_PREFIX "${OVRIN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavocore.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tavocore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tavocore.pc DESTINATION ${OVRIN_PKGCONFIG_DIR})

# The Python package (python/tavocore), where Debian's python3 finds it for
# the prefix /usr. _install.py tells it where tavocore lies from there:
# lib/ beside it, bin/ on Windows.
set(OVRIN_PYTHON_PACKAGE_DIR lib/python3/dist-packages/tavocore)
if(WIN32)
  set(OVRIN_PYTHON_LIBRARIES_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(OVRIN_PYTHON_LIBRARIES_DIR ${CMAKE_INSTALL_LIBDIR})
endif()
file(RELATIVE_PATH OVRIN_PYTHON_TO_LIBRARIES /prefix/${OVRIN_PYTHON_PACKAGE_DIR} /prefix/${OVRIN_PYTHON_LIBRARIES_DIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/python_install.py.in ${CMAKE_CURRENT_BINARY_DIR}/python/_install.py @ONLY)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/tavocore/ DESTINATION ${OVRIN_PYTHON_PACKAGE_DIR}
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/python/_install.py DESTINATION ${OVRIN_PYTHON_PACKAGE_DIR})

# Windows: beside MinGW's import library, the .def and an import library
# that MSVC links (the exports are cdecl and undecorated), and a short README.
if(WIN32)
  set(OVRIN_TAVOCORE_DEF ${CMAKE_BINARY_DIR}/lib/tavocore.def)
  set(OVRIN_TAVOCORE_MSVC_LIB ${CMAKE_BINARY_DIR}/lib/tavocore.lib)
  find_program(OVRIN_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(OVRIN_LLVM_DLLTOOL)
    # The linker writes the .def beside tavocore.dll (lib/CMakeLists.txt).
    add_custom_command(OUTPUT ${OVRIN_TAVOCORE_MSVC_LIB}
      COMMAND ${OVRIN_LLVM_DLLTOOL} -m i386 -d ${OVRIN_TAVOCORE_DEF} -D tavocore.dll -l ${OVRIN_TAVOCORE_MSVC_LIB}
      DEPENDS tavocore
      COMMENT "Making the MSVC import library of tavocore")
    add_custom_target(tavocore_msvc_import_library ALL DEPENDS ${OVRIN_TAVOCORE_MSVC_LIB})
    install(FILES ${OVRIN_TAVOCORE_MSVC_LIB} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  else()
    message(STATUS "llvm-dlltool not found: no MSVC import library")
  endif()
  install(FILES ${OVRIN_TAVOCORE_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/README-windows.txt DESTINATION . RENAME README.txt)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
endif()
