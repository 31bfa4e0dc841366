# cmake -DBUILD_DIR=<build> -DPREFIX=<dir> -DOBJDUMP=<objdump> [-DDOCS=ON] -P install_test.cmake
# Installs the build into PREFIX and runs the installed tavoprobe there: it
# must find its libraries from the install tree and list the board. The
# library is versioned (libtavocore.so.1, the development link beside it),
# the program needs it by that name, and with DOCS the API reference
# documents every export.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(file include/tavocore.h include/tavocore_records.h include/tavocore_regs.h
             lib/cmake/tavocore/tavocoreConfig.cmake lib/cmake/tavocore/tavocoreConfigVersion.cmake
             lib/pkgconfig/tavocore.pc)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# dynamic_entries(<file> SONAME|NEEDED <var>): those entries of an ELF file's
# dynamic section.
function(dynamic_entries file kind var)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file}: ${rc}")
  endif()
  string(REGEX MATCHALL "\n *${kind} +[^\n]+" entries "${listing}")
  list(TRANSFORM entries REPLACE "^\n *${kind} +" "")
  set(${var} "${entries}" PARENT_SCOPE)
endfunction()
dynamic_entries(${PREFIX}/lib/libtavocore.so.1 SONAME soname)
if(NOT soname STREQUAL "libtavocore.so.1" OR NOT IS_SYMLINK ${PREFIX}/lib/libtavocore.so)
  message(FATAL_ERROR "libtavocore: SONAME [${soname}], development link missing")
endif()
dynamic_entries(${PREFIX}/lib/libkorvane.so SONAME soname)
if(NOT soname STREQUAL "libkorvane.so")
  message(FATAL_ERROR "libkorvane: SONAME [${soname}]: korvane keeps its one name")
endif()
dynamic_entries(${PREFIX}/bin/tavoprobe NEEDED needed)
if(NOT "libtavocore.so.1" IN_LIST needed)
  message(FATAL_ERROR "installed tavoprobe needs [${needed}], not libtavocore.so.1")
endif()

if(DOCS)
  # Each export has its own documented entry, a heading "Tavo_X()".
  file(GLOB pages ${PREFIX}/share/doc/tavocore/html/*.html)
  set(documented)
  foreach(page IN LISTS pages)
    file(STRINGS ${page} titles REGEX "Tavo_[A-Za-z0-9_]+\\(\\)</h2>")
    foreach(title IN LISTS titles)
      string(REGEX MATCH "Tavo_[A-Za-z0-9_]+\\(\\)</h2>" title "${title}")
      string(REGEX REPLACE "\\(\\)</h2>$" "" name "${title}")
      list(APPEND documented ${name})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES documented)
  list(LENGTH documented count)
  if(NOT EXISTS ${PREFIX}/share/doc/tavocore/html/index.html OR NOT count EQUAL 21)
    message(FATAL_ERROR "the installed API reference documents ${count} exports: ${documented}")
  endif()
endif()

# Board 1, then X: the program lists the board, opens it and ends.
file(WRITE ${PREFIX}/../keys.txt "1x")
unset(ENV{KORVANE_SIM_PRESET})
execute_process(COMMAND ${PREFIX}/bin/tavoprobe INPUT_FILE ${PREFIX}/../keys.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Board # - 1 : Bus - 1 : Slot - 4")
  message(FATAL_ERROR "installed tavoprobe: exit ${rc}\n${out}\n${err}")
endif()
message(STATUS "installed tavoprobe lists the board")
