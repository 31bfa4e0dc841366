# cmake -DLINTIAN=<lintian> -DWORK=<folder with the .deb> -P lintian_test.cmake
# Runs lintian on the .deb the package test made: any error fails. The
# warnings left are listed (cmake/package.cmake says why each stays).
cmake_minimum_required(VERSION 3.25)
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is not installed: apt-get install lintian (tools/deps.sh installs it)")
endif()
file(GLOB debs ${WORK}/tavocore_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one package in ${WORK}, found ${count}")
endif()
execute_process(COMMAND ${LINTIAN} --fail-on error --tag-display-limit 0 ${debs}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 240)
string(REGEX MATCHALL "(^|\n)E: [^\n]*" errors "${out}")
if(errors OR NOT rc EQUAL 0)
  message(FATAL_ERROR "lintian: exit ${rc}\n${out}\n${err}")
endif()
message(STATUS "lintian ${debs}: no error\n${out}")
