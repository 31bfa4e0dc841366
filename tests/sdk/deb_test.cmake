# cmake -DCPACK=<cpack> -DBUILD_DIR=<build> -DWORK=<dir> [-DDOCS=ON] -P deb_test.cmake
# Makes the .deb with CPack, checks what it holds and needs, unpacks it and
# runs the tavoprobe inside, which must find its libraries there.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CPACK} -G DEB -B ${WORK} WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(GLOB debs ${WORK}/tavocore_1.0_*.deb)
list(LENGTH debs count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 1)
  message(FATAL_ERROR "cpack: exit ${rc}, ${count} packages\n${out}\n${err}")
endif()

execute_process(COMMAND dpkg-deb -f ${debs} Depends OUTPUT_VARIABLE depends RESULT_VARIABLE rc)
string(STRIP "${depends}" depends)
if(NOT rc EQUAL 0 OR NOT depends MATCHES "libc6" OR depends MATCHES "tavo|korvane")
  message(FATAL_ERROR "Depends: ${depends}")
endif()

execute_process(COMMAND dpkg-deb -x ${debs} ${WORK}/root RESULT_VARIABLE rc)
set(files usr/bin/tavoprobe usr/bin/tavodata usr/include/tavocore.h usr/include/tavocore_records.h
          usr/include/tavocore_regs.h usr/lib/libtavocore.so.1 usr/lib/libtavocore.so usr/lib/libkorvane.so
          usr/lib/cmake/tavocore/tavocoreConfig.cmake usr/lib/pkgconfig/tavocore.pc
          usr/share/doc/tavocore/copyright usr/share/doc/tavocore/changelog.gz
          usr/lib/python3/dist-packages/tavocore/__init__.py usr/lib/python3/dist-packages/tavocore/_install.py)
if(DOCS)
  list(APPEND files usr/share/doc/tavocore/html/index.html usr/share/man/man1/tavoprobe.1.gz
       usr/share/man/man1/tavodata.1.gz usr/share/man/man3/tavocore.3.gz usr/share/man/man7/korvane-sim.7.gz)
endif()
foreach(file IN LISTS files)
  if(NOT EXISTS ${WORK}/root/${file})
    message(FATAL_ERROR "not in the package: ${file}")
  endif()
endforeach()

file(WRITE ${WORK}/keys.txt "1x")
unset(ENV{KORVANE_SIM_PRESET})
execute_process(COMMAND ${WORK}/root/usr/bin/tavoprobe INPUT_FILE ${WORK}/keys.txt
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "Board # - 1 : Bus - 1 : Slot - 4")
  message(FATAL_ERROR "tavoprobe from the package: exit ${rc}\n${out}\n${err}")
endif()
# The Python package from the unpacked tree: Debian's python3 imports it and
# it loads the tavocore beside it.
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(DEBIAN_PYTHON3)
  set(ENV{PYTHONPATH} ${WORK}/root/usr/lib/python3/dist-packages)
  unset(ENV{TAVOCORE_LIBRARY})
  execute_process(COMMAND ${DEBIAN_PYTHON3} -c "import tavocore; print(tavocore.find_boards())"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "BoardInfo\\(number=1, bus=1, slot=4")
    message(FATAL_ERROR "tavocore for Python from the package: exit ${rc}\n${out}\n${err}")
  endif()
endif()
message(STATUS "${debs}: Depends ${depends}")
