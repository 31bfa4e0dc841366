# cmake -DMAN=<man> -DPREFIX=<install prefix> -P man_pages_test.cmake
# Renders every installed manual page the way lintian does, with groff's
# warnings on: any warning, an empty page or a missing page fails.
cmake_minimum_required(VERSION 3.25)
set(expected man1/tavodata.1 man1/tavoprobe.1 man3/tavocore.3 man7/korvane-sim.7)
if(NOT MAN)
  message(FATAL_ERROR "man is not installed: apt-get install man-db (tools/deps.sh installs it)")
endif()
file(GLOB_RECURSE pages RELATIVE ${PREFIX}/share/man ${PREFIX}/share/man/*)
list(TRANSFORM pages REPLACE "\\.gz$" "")
list(SORT pages)
if(NOT pages STREQUAL expected)
  message(FATAL_ERROR "installed pages [${pages}], expected [${expected}]")
endif()

set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
set(ENV{MANROFFSEQ} "")
file(GLOB_RECURSE files ${PREFIX}/share/man/*)
foreach(file IN LISTS files)
  execute_process(COMMAND ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${file}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "" OR out STREQUAL "")
    message(FATAL_ERROR "man -l ${file}: exit ${rc}, ${err}")
  endif()
  string(LENGTH "${out}" length)
  message(STATUS "${file}: ${length} bytes rendered, no warning")
endforeach()
