# cmake -DSCDOC=<scdoc> -DSOURCE=<page.scd> -DOUTPUT=<page or page.gz> [-DGZIP=<gzip>] -P render.cmake
# Renders one manual page; an OUTPUT ending in .gz is compressed without a
# name or time stamp, so that the same source gives the same bytes.
string(REGEX REPLACE "\\.gz$" "" page ${OUTPUT})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${page} ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  file(REMOVE ${page})
  message(FATAL_ERROR "scdoc ${SOURCE}: ${rc}\n${err}")
endif()
if(NOT page STREQUAL OUTPUT)
  execute_process(COMMAND ${GZIP} -9nf ${page} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip ${page}: ${rc}")
  endif()
endif()
