# cmake -DPREFIX=<install prefix> -DSOURCE=<examples> -DBINARY=<dir> -DVIA=<cmake|pkg-config>
#       -DCHECKER=<check_data_file> -DGENERATOR=<generator> [-DOBJDUMP=<objdump>] -P examples_test.cmake
# Builds the examples as a project outside the tree that knows only the
# install prefix, through find_package or pkg-config, and runs each on the
# simulated board.
file(REMOVE_RECURSE ${BINARY})
set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G ${GENERATOR})
if(VIA STREQUAL "pkg-config")
  set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
  list(APPEND configure -DTAVOCORE_USE_PKGCONFIG=ON)
else()
  list(APPEND configure -DCMAKE_PREFIX_PATH=${PREFIX})
endif()
execute_process(COMMAND ${configure} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the examples through ${VIA} failed\n${out}\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the examples failed\n${out}\n${err}")
endif()

# run(<expected exit> <output regex> <program> <args...>): runs an example
# in BINARY and leaves its standard output in `out`.
function(run expected pattern)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${BINARY}
                  OUTPUT_VARIABLE o ERROR_VARIABLE e RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL expected OR NOT "${e}${o}" MATCHES "${pattern}")
    message(FATAL_ERROR "${ARGN}: exit ${rc} (expected ${expected})\n${o}\n${e}")
  endif()
  set(out "${o}" PARENT_SCOPE)
endfunction()

# Linked against the development link, an example needs the SONAME.
if(OBJDUMP)
  execute_process(COMMAND ${OBJDUMP} -p ${BINARY}/list_boards OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT listing MATCHES "NEEDED +libtavocore\\.so\\.1\n")
    message(FATAL_ERROR "list_boards does not need libtavocore.so.1:\n${listing}")
  endif()
endif()

unset(ENV{KORVANE_SIM_PRESET})
run(0 "Board # - 1 : Bus - 1 : Slot - 4 .*1 board" ${BINARY}/list_boards)
# The default bench ties the inputs to mid-scale.
run(0 "average code 0x(7F[0-9A-F]|80[0-9A-F])" ${BINARY}/read_average 1 5 500)
run(0 "loop-back reads 0x(2F[0-9A-F]|30[0-9A-F])" ${BINARY}/set_output 1 2 0x300)
run(2 "channel 0 to 3" ${BINARY}/set_output 1 4)

# The data file holds exactly the words reported, every scan in order.
set(ENV{KORVANE_SIM_PRESET} counting)
run(0 "words written" ${BINARY}/stream_to_file data.bin 12 20000)
string(REGEX MATCH "([0-9]+) words written" _ "${out}")
if(NOT CMAKE_MATCH_1 EQUAL 49152)
  message(FATAL_ERROR "12 blocks of 4096 words expected: ${out}")
endif()
run(0 "49152 words in order" ${CHECKER} ${BINARY}/data.bin ${CMAKE_MATCH_1})

# A board that never interrupts: the time-out is reported, the file empty.
set(ENV{KORVANE_SIM_PRESET} no-interrupt)
run(1 "block 0: interrupt time-out.*0 words written" ${BINARY}/stream_to_file empty.bin 3)
file(SIZE ${BINARY}/empty.bin size)
if(NOT size EQUAL 0)
  message(FATAL_ERROR "empty.bin holds ${size} bytes")
endif()
message(STATUS "examples built through ${VIA} and run")
