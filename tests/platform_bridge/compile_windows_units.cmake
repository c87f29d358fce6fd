# Run by the test windows_units_compile: cmake -DCOMPILER=... -DSOURCE_DIR=<app> -DOUTPUT_DIR=... -P this file
if(NOT COMPILER)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++ not found (scripts/setup installs g++-mingw-w64-x86-64)")
endif()
file(MAKE_DIRECTORY "${OUTPUT_DIR}")
foreach(unit windows_shell windows_free_space)
  file(REMOVE "${OUTPUT_DIR}/${unit}.obj")
  execute_process(
    COMMAND "${COMPILER}" -std=c++20 -Wall -Wextra -Werror -I "${SOURCE_DIR}"
            -c "${SOURCE_DIR}/core/${unit}.cpp" -o "${OUTPUT_DIR}/${unit}.obj"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS "${OUTPUT_DIR}/${unit}.obj")
    message(FATAL_ERROR "compiling core/${unit}.cpp for Windows failed")
  endif()
endforeach()
