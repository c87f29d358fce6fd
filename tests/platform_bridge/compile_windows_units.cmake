# Run by the test windows_units_compile:
#   cmake -DCOMPILER=... -DWINDRES=... -DSOURCE_DIR=<app> -DHOST_DIR=<host> -DRESOURCE_SCRIPT=<tarvik.rc>
#         -DFULL_VERSION=<version+build> -DLINK_CHECK=<program using the host units> -DOUTPUT_DIR=...
#         -P this file
if(NOT COMPILER)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++ not found (scripts/setup installs g++-mingw-w64-x86-64)")
endif()
if(NOT WINDRES)
  message(FATAL_ERROR "x86_64-w64-mingw32-windres not found (scripts/setup installs binutils-mingw-w64-x86-64)")
endif()
file(MAKE_DIRECTORY "${OUTPUT_DIR}")

function(compile_unit source object)
  file(REMOVE "${object}")
  execute_process(
    COMMAND "${COMPILER}" -std=c++20 -Wall -Wextra -Werror -I "${SOURCE_DIR}" -I "${HOST_DIR}"
            -c "${source}" -o "${object}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS "${object}")
    message(FATAL_ERROR "compiling ${source} for Windows failed")
  endif()
endfunction()

foreach(unit windows_shell windows_free_space)
  compile_unit("${SOURCE_DIR}/core/${unit}.cpp" "${OUTPUT_DIR}/${unit}.obj")
endforeach()
foreach(unit windows_single_instance windows_title_bar title_bar_theme)
  compile_unit("${HOST_DIR}/${unit}.cpp" "${OUTPUT_DIR}/${unit}.obj")
endforeach()

# The program's resources: icon, version block and manifest.
set(resources "${OUTPUT_DIR}/tarvik_rc.obj")
file(REMOVE "${resources}")
execute_process(
  COMMAND "${WINDRES}" --input "${RESOURCE_SCRIPT}" --output "${resources}" --output-format coff
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${resources}")
  message(FATAL_ERROR "compiling ${RESOURCE_SCRIPT} with windres failed")
endif()
# The version block holds the build's one version as UTF-16 text.
string(HEX "${FULL_VERSION}" version_hex)
string(REGEX REPLACE "(..)" "\\100" version_utf16 "${version_hex}")
file(READ "${resources}" resource_hex HEX)
string(FIND "${resource_hex}" "${version_utf16}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the compiled resources do not carry the version ${FULL_VERSION}")
endif()

# The host's units and the resources link into a program.
compile_unit("${LINK_CHECK}" "${OUTPUT_DIR}/link_check.obj")
set(program "${OUTPUT_DIR}/link_check.exe")
file(REMOVE "${program}")
set(objects)
foreach(unit windows_single_instance windows_title_bar title_bar_theme link_check)
  list(APPEND objects "${OUTPUT_DIR}/${unit}.obj")
endforeach()
execute_process(
  COMMAND "${COMPILER}" -mwindows ${objects} "${resources}" -ldwmapi -o "${program}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${program}")
  message(FATAL_ERROR "linking the host's Windows units with the resources failed")
endif()
