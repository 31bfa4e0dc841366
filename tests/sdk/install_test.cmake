# cmake -DBUILD_DIR=<build> -DPREFIX=<dir> -P install_test.cmake
# Installs the build into PREFIX and runs the installed tavoprobe there: it
# must find its libraries from the install tree and list the board.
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

# Board 1, then X: the program lists the board, opens it and ends.
file(WRITE ${PREFIX}/../keys.txt "1x")
unset(ENV{KORVANE_SIM_PRESET})
execute_process(COMMAND ${PREFIX}/bin/tavoprobe INPUT_FILE ${PREFIX}/../keys.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Board # - 1 : Bus - 1 : Slot - 4")
  message(FATAL_ERROR "installed tavoprobe: exit ${rc}\n${out}\n${err}")
endif()
message(STATUS "installed tavoprobe lists the board")
