# cmake -DBUILD_DIR=<win32 build> -DWORK=<dir> -DWINE_RUN=<runner> -DCLANG=<clang> -DLLD_LINK=<lld-link>
#       -DKERNEL32=<import library> -DSOURCE=<tests/sdk> [-DDOCS=ON] -P zip_test.cmake
# The Windows ZIP as tools/package makes it: the install tree, zipped and
# unpacked elsewhere. Its tavoprobe.exe starts under Wine and lists the
# board, and a program linked the way MSVC links, against tavocore.lib,
# runs against its tavocore.dll.
set(name tavocore-1.0-win32)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK}/stage/${name}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${WORK}/${name}.zip --format=zip ${name}
                WORKING_DIRECTORY ${WORK}/stage RESULT_VARIABLE rc)
file(MAKE_DIRECTORY ${WORK}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK}/${name}.zip WORKING_DIRECTORY ${WORK}/unpacked
                RESULT_VARIABLE rc2)
if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "zip: ${rc}, unzip: ${rc2}")
endif()
set(root ${WORK}/unpacked/${name})
set(files bin/tavoprobe.exe bin/tavocore.dll bin/korvane.dll include/tavocore.h include/tavocore_records.h
          include/tavocore_regs.h lib/libtavocore.dll.a lib/tavocore.lib lib/tavocore.def README.txt)
if(DOCS)
  list(APPEND files share/doc/tavocore/html/index.html share/man/man1/tavoprobe.1 share/man/man1/tavodata.1
       share/man/man3/tavocore.3 share/man/man7/korvane-sim.7)
endif()
foreach(file IN LISTS files)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "not in the ZIP: ${file}")
  endif()
endforeach()
file(GLOB_RECURSE dlls RELATIVE ${root} ${root}/*.dll)
if(NOT dlls STREQUAL "bin/korvane.dll;bin/tavocore.dll")
  message(FATAL_ERROR "DLLs in the ZIP: ${dlls}")
endif()

# The program reads its keys from the console only, so it waits at its
# prompt until the time-out ends it; by then it must have listed the board.
unset(ENV{KORVANE_SIM_PRESET})
execute_process(COMMAND ${WINE_RUN} ${root}/bin/tavoprobe.exe
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc TIMEOUT 30)
if(NOT out MATCHES "Board # - 1 : Bus - 1 : Slot - 4.*Please Make selection")
  message(FATAL_ERROR "tavoprobe.exe from the ZIP: ${rc}\n${out}\n${err}")
endif()

execute_process(COMMAND ${CLANG} --target=i686-pc-windows-msvc -ffreestanding -c ${SOURCE}/msvc_link.c
                        -I ${root}/include -o ${WORK}/msvc_link.obj
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "compiling for MSVC: ${rc}\n${out}\n${err}")
endif()
# MinGW's kernel32 import library has no SEH tables, hence /safeseh:no.
execute_process(COMMAND ${LLD_LINK} /nologo /entry:main /subsystem:console /nodefaultlib /safeseh:no
                        /out:${root}/bin/msvc_link.exe ${WORK}/msvc_link.obj ${root}/lib/tavocore.lib ${KERNEL32}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "linking against tavocore.lib: ${rc}\n${out}\n${err}")
endif()
execute_process(COMMAND ${WINE_RUN} ${root}/bin/msvc_link.exe RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the program linked against tavocore.lib: exit ${rc}")
endif()
message(STATUS "${name}.zip: tavoprobe.exe lists the board; tavocore.lib links")
