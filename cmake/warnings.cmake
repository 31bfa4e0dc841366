# Warnings for the project's own targets; third-party sources (GoogleTest)
# keep their own flags.
function(ovrin_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2
      -Wmissing-declarations -Wno-unused-parameter -Werror)
    # GCC 12 at -O2 and above reports a false -Wrestrict inside libstdc++'s
    # own std::string concatenation ("text" + str), wherever a test builds a
    # message that way. The warning stays on; it only no longer fails the
    # build, so that the Release build a user makes first succeeds.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
endfunction()
